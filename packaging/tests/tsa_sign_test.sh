#!/usr/bin/env bash
# Time-stamped signing: make-package with SIGN_TSA pointing at an RFC 3161
# service on loopback made here (tsa_responder.py in front of `openssl ts`,
# its signer certified for time stamping alone by a throwaway CA) and
# SIGN_COMMERCIAL=1. Every signed program and the package then carry a
# countersignature that `osslsigncode verify -TSA-CAfile` checks, each
# signature states the commercial purpose, and the service answered one
# request per signature. Without SIGN_TSA one line says that the
# signatures carry no time stamp, and they carry none.
#
# Usage: tsa_sign_test.sh BUILD_DIR
#   BUILD_DIR  the windows-release build
# The signing certificate is the throwaway test one (build/test-signing/);
# nothing is sent anywhere but 127.0.0.1.
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "$1" && pwd)
work=$(mktemp -d /tmp/glent-tsa-XXXXXX)
responder_pid=
cleanup() {
  [ -n "$responder_pid" ] && kill "$responder_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  for l in "$work"/*.log; do [ -f "$l" ] && { echo "--- $l" >&2; tail -n 30 "$l" >&2; }; done
  exit 1
}
# Proxy settings would send the requests elsewhere.
unset http_proxy HTTP_PROXY https_proxy HTTPS_PROXY all_proxy ALL_PROXY
export no_proxy=127.0.0.1 NO_PROXY=127.0.0.1
unset SIGN_CERT SIGN_KEY SIGN_CA SIGN_TSA SIGN_TSA_CA SIGN_COMMERCIAL

# The time-stamping authority: a CA, and a signer whose only extended key
# usage is timeStamping, marked critical (RFC 3161 2.3).
cd "$work"
openssl req -x509 -newkey rsa:2048 -nodes -days 30 -sha256 -subj "/CN=Glent test TSA root" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
  -keyout tsa-ca.key -out tsa-ca.pem 2>/dev/null
openssl req -newkey rsa:2048 -nodes -sha256 -subj "/CN=Glent test TSA" \
  -keyout tsa.key -out tsa.csr 2>/dev/null
printf '%s\n' "basicConstraints=critical,CA:FALSE" "keyUsage=critical,digitalSignature" \
  "extendedKeyUsage=critical,timeStamping" >tsa.ext
openssl x509 -req -in tsa.csr -CA tsa-ca.pem -CAkey tsa-ca.key -CAcreateserial -days 30 \
  -sha256 -extfile tsa.ext -out tsa.pem 2>/dev/null
echo 01 >serial
cat >ts.cnf <<CNF
[ tsa ]
default_tsa = glent_test_tsa
[ glent_test_tsa ]
serial = $work/serial
crypto_device = builtin
signer_cert = $work/tsa.pem
certs = $work/tsa-ca.pem
signer_key = $work/tsa.key
signer_digest = sha256
default_policy = 1.3.6.1.4.1.4146.2.3
digests = sha256, sha384, sha512
accuracy = secs:1
ordering = yes
tsa_name = yes
ess_cert_id_chain = no
ess_cert_id_alg = sha256
CNF

/usr/bin/python3 "$here/packaging/tests/tsa_responder.py" --config ts.cnf --port-file port \
  --max-requests 8 --lifetime 120 >"$work/responder.log" 2>&1 &
responder_pid=$!
for _ in $(seq 50); do [ -s port ] && break; sleep 0.1; done
[ -s port ] || fail "the time-stamping service did not start"
tsa=http://127.0.0.1:$(cat port)

SIGN_TSA=$tsa SIGN_TSA_CA=$work/tsa-ca.pem SIGN_COMMERCIAL=1 \
  "$here/scripts/make-package" "$build" "$work/stamped" >"$work/make-package.log" 2>&1 \
  || fail "make-package with SIGN_TSA"
"$here/scripts/make-package" "$build" "$work/plain" >"$work/plain.log" 2>&1 \
  || fail "make-package without SIGN_TSA"

ca=$here/build/test-signing/cert.pem
version=$(sed -n 's/^GLENT_VERSION:[A-Z]*=//p' "$build/CMakeCache.txt")
# The purpose in the signed attributes: SPC_COMMERCIAL_SP_KEY_PURPOSE
# (1.3.6.1.4.1.311.2.1.22) or the individual one (...21).
purpose() {
  rm -f "$work/sig.der"
  osslsigncode extract-signature -in "$1" -out "$work/sig.der" >/dev/null 2>&1 || return 1
  openssl asn1parse -inform DER -in "$work/sig.der" 2>/dev/null \
    | grep -o -E '1\.3\.6\.1\.4\.1\.311\.2\.1\.2[12]|Microsoft (Commercial|Individual) Code Signing' | head -n 1
}
for f in signed/agentsvc.exe signed/enrollui.exe signed/glent-doctor.exe "Glent-$version-x64.msi"; do
  out=$(osslsigncode verify -CAfile "$ca" -TSA-CAfile "$work/tsa-ca.pem" -in "$work/stamped/$f" 2>&1) \
    || { echo "$out" >&2; fail "$f with a time stamp does not verify"; }
  grep -q "Timestamp Server Signature verification: ok" <<<"$out" \
    || { echo "$out" >&2; fail "$f: no verified time-stamp countersignature"; }
  grep -q "CN=Glent test TSA" <<<"$out" || { echo "$out" >&2; fail "$f: the stamp is not the test TSA's"; }
  p=$(purpose "$work/stamped/$f") || fail "$f: no signature to read"
  case "$p" in *22 | *Commercial*) ;; *) fail "$f: purpose '$p', not commercial" ;; esac
  echo "ok   $f: time-stamped by $tsa, commercial purpose"

  out=$(osslsigncode verify -CAfile "$ca" -in "$work/plain/$f" 2>&1) || fail "$f without a time stamp does not verify"
  grep -q "Timestamp Server Signature verification: ok" <<<"$out" && fail "$f without SIGN_TSA has a time stamp"
  p=$(purpose "$work/plain/$f") || fail "$f: no signature to read"
  case "$p" in *21 | *Individual*) ;; *) fail "$f without SIGN_COMMERCIAL: purpose '$p'" ;; esac
done
n=$(grep -c '^time-stamped request' "$work/responder.log" || true)
[ "$n" = 4 ] || fail "the service answered $n requests, not one per signature (4)"
grep -q "^make-package: no SIGN_TSA given: the signatures carry no time stamp" "$work/plain.log" \
  || fail "without SIGN_TSA make-package does not say that the signatures carry no time stamp"
grep -q "carry no time stamp" "$work/make-package.log" \
  && fail "with SIGN_TSA make-package still says that there is no time stamp"
echo "ok   4 signatures time-stamped on loopback; without SIGN_TSA none, and one line says so"
