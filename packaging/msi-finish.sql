-- What wixl cannot write itself, applied by scripts/make-package with
-- msibuild, one statement a line; @VERSION@ and @UPGRADE_CODE@ stand for
-- the package's version and upgrade code.
--
-- OVERSEER_EXE: the path of overseer.exe when it is in the install folder
-- already (before any file of this package is installed). Only then is the
-- component that starts the service installed (see glent.wxs).
CREATE TABLE `DrLocator` (`Signature_` CHAR(72) NOT NULL, `Parent` CHAR(72), `Path` CHAR(255), `Depth` INT PRIMARY KEY `Signature_`, `Parent`, `Path`)
INSERT INTO `Signature` (`Signature`, `FileName`) VALUES ('OverseerExe', 'overseer.exe')
INSERT INTO `DrLocator` (`Signature_`, `Path`, `Depth`) VALUES ('OverseerExe', '[ProgramFiles64Folder]Glent', 0)
INSERT INTO `AppSearch` (`Property`, `Signature_`) VALUES ('OVERSEER_EXE', 'OverseerExe')
INSERT INTO `InstallExecuteSequence` (`Action`, `Sequence`) VALUES ('AppSearch', 50)
INSERT INTO `InstallUISequence` (`Action`, `Sequence`) VALUES ('AppSearch', 50)
UPDATE `Component` SET `Condition` = 'OVERSEER_EXE' WHERE `Component` = 'AgentServiceStart'
UPDATE `Property` SET `Value` = 'OVERSEER_EXE;WIX_DOWNGRADE_DETECTED;WIX_UPGRADE_DETECTED' WHERE `Property` = 'SecureCustomProperties'
-- The starting component is transitive (64-bit 256 + transitive 64): a
-- repair or reinstall evaluates OVERSEER_EXE again instead of keeping what
-- the first install decided, so a repair that stopped the service starts it
-- again when overseer.exe is there by then.
UPDATE `Component` SET `Attributes` = 320 WHERE `Component` = 'AgentServiceStart'
-- The data folder's component is permanent (64-bit 256 + permanent 16): the
-- package never removes C:\ProgramData\Glent\, not even when it is empty.
UPDATE `Component` SET `Attributes` = 272 WHERE `Component` = 'DataFolder'
--
-- The service is vital (error control normal 1 + vital 32768): a service
-- that cannot be installed fails the installation, which rolls back. wixl
-- writes Vital="yes" as 1.
UPDATE `ServiceInstall` SET `ErrorControl` = 32769 WHERE `ServiceInstall` = 'GlentService'
--
-- The folders' permissions, applied by CreateFolders to the folder itself,
-- whether it is new or was there before: owner SYSTEM, a protected DACL
-- (nothing inherited from C:\ProgramData or C:\Program Files), SYSTEM and
-- Administrators full control, Users read and execute (0x1200a9), each
-- inherited by files and folders below (OICI). C:\ProgramData\ lets every
-- user create folders and own what they create; a data folder that a user
-- made before the install keeps no entry of theirs. What a user owns inside
-- it is agentsvc's to take over at its start: a file's owner may always
-- rewrite its DACL.
CREATE TABLE `MsiLockPermissionsEx` (`MsiLockPermissionsEx` CHAR(72) NOT NULL, `LockObject` CHAR(72) NOT NULL, `Table` CHAR(32) NOT NULL, `SDDLText` LONGCHAR NOT NULL, `Condition` CHAR(255) PRIMARY KEY `MsiLockPermissionsEx`)
INSERT INTO `MsiLockPermissionsEx` (`MsiLockPermissionsEx`, `LockObject`, `Table`, `SDDLText`) VALUES ('DataDirLock', 'DataDir', 'CreateFolder', 'O:SYG:SYD:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)')
INSERT INTO `MsiLockPermissionsEx` (`MsiLockPermissionsEx`, `LockObject`, `Table`, `SDDLText`) VALUES ('InstallDirLock', 'InstallDir', 'CreateFolder', 'O:SYG:SYD:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)')
--
-- Recovery: the Service Control Manager restarts a crashed agentsvc after
-- 5 s, again after 5 s, then after 60 s at each further crash; the count of
-- crashes goes back to zero after a day (86400 s) without one. Set on
-- install and on reinstall (events 1 + 4), by MsiConfigureServices between
-- InstallServices (5800) and StartServices (5900). A stop with exit code 0
-- (overseer ended by itself) is no failure and restarts nothing.
CREATE TABLE `MsiServiceConfigFailureActions` (`MsiServiceConfigFailureActions` CHAR(72) NOT NULL, `Name` CHAR(255) NOT NULL, `Event` SHORT NOT NULL, `ResetPeriod` LONG, `RebootMessage` CHAR(255), `Command` CHAR(255), `Actions` CHAR(255), `DelayActions` CHAR(255), `Component_` CHAR(72) NOT NULL PRIMARY KEY `MsiServiceConfigFailureActions`)
INSERT INTO `MsiServiceConfigFailureActions` (`MsiServiceConfigFailureActions`, `Name`, `Event`, `ResetPeriod`, `Actions`, `DelayActions`, `Component_`) VALUES ('GlentRecovery', 'Glent', 5, 86400, '1~1~1', '5000~5000~60000', 'AgentService')
INSERT INTO `InstallExecuteSequence` (`Action`, `Condition`, `Sequence`) VALUES ('MsiConfigureServices', 'VersionNT', 5850)
--
-- The upgrade removes the older version inside the installation's
-- transaction (after InstallInitialize, not before it at 1401): when the new
-- version fails after its files are in place, the rollback restores the old
-- one, service and all.
UPDATE `InstallExecuteSequence` SET `Sequence` = 1501 WHERE `Action` = 'RemoveExistingProducts'
-- The upgrade row takes in its own version (migrate features 1 + include
-- maximum 512): a product of this version with another product code, which
-- packages before the derived product code had, is replaced instead of
-- installed beside. The same product code is a maintenance installation
-- (repair), where the upgrade rows are not read at all.
DELETE FROM `Upgrade` WHERE `ActionProperty` = 'WIX_UPGRADE_DETECTED'
INSERT INTO `Upgrade` (`UpgradeCode`, `VersionMax`, `Attributes`, `ActionProperty`) VALUES ('{@UPGRADE_CODE@}', '@VERSION@', 513, 'WIX_UPGRADE_DETECTED')
--
-- The folders cannot be moved: a command line that sets INSTALLDIR or
-- DATADIR (or the directories' own names) is refused, before anything is
-- done, instead of being quietly ignored.
INSERT INTO `LaunchCondition` (`Condition`, `Description`) VALUES ('NOT INSTALLDIR AND NOT DATADIR AND NOT InstallDir AND NOT DataDir', 'The folders of Glent are fixed (C:\Program Files\Glent and C:\ProgramData\Glent): remove INSTALLDIR and DATADIR from the command line.')
--
-- Programs and Features shows the install folder: [InstallDir] once costing
-- has resolved it (a type 51 action sets a property; it runs no code).
INSERT INTO `CustomAction` (`Action`, `Type`, `Source`, `Target`) VALUES ('SetArpInstallLocation', 51, 'ARPINSTALLLOCATION', '[InstallDir]')
INSERT INTO `InstallExecuteSequence` (`Action`, `Sequence`) VALUES ('SetArpInstallLocation', 1001)
