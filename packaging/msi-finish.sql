-- What wixl cannot write itself, applied by scripts/make-package with
-- msibuild, one statement a line.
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
-- The data folder's component is permanent (64-bit 256 + permanent 16): the
-- package never removes C:\ProgramData\Glent\, not even when it is empty.
UPDATE `Component` SET `Attributes` = 272 WHERE `Component` = 'DataFolder'
