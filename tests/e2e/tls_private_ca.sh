#!/usr/bin/env bash
# A self-hosted server whose certificate is signed by a private CA made here: refused with one line
# that names the server, trusted through --ca-cert, VANTLE_CA_CERT, the configuration file,
# SSL_CERT_FILE and SSL_CERT_DIR; a server that demands a client certificate, refused without one
# and accepted with --client-cert/--client-key; certificate files that cannot be used are refused
# before any request.
source "$E2E_LIB/suite.sh"
source "$E2E_LIB/faults.sh"
unset SSL_CERT_FILE SSL_CERT_DIR
cd "$E2E_TMP"

# -- The private CA, the server's certificate for 127.0.0.1 and localhost, and client certificates:
# one signed by the CA, one self-signed that the server must not accept.
pki="$E2E_TMP/pki"
mkdir -p "$pki/certs"
new_key() { openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$1" 2>/dev/null; }
# sign NAME SUBJECT EXTENSIONS: NAME.key and NAME.pem, signed by the private CA.
sign() {
  new_key "$pki/$1.key" &&
    openssl req -new -key "$pki/$1.key" -subj "$2" -out "$pki/$1.csr" 2>/dev/null &&
    openssl x509 -req -in "$pki/$1.csr" -CA "$pki/ca.pem" -CAkey "$pki/ca.key" -CAcreateserial \
      -days 2 -out "$pki/$1.pem" -extfile <(printf '%s\n' "$3") 2>/dev/null
}
{
  new_key "$pki/ca.key" &&
    openssl req -x509 -new -key "$pki/ca.key" -subj "/CN=Private Test CA" -days 2 \
      -out "$pki/ca.pem" 2>/dev/null &&
    sign server /CN=localhost "subjectAltName=IP:127.0.0.1,DNS:localhost
extendedKeyUsage=serverAuth" &&
    sign client /CN=ci-bot "extendedKeyUsage=clientAuth" &&
    new_key "$pki/stranger.key" &&
    openssl req -x509 -new -key "$pki/stranger.key" -subj /CN=stranger -days 2 \
      -out "$pki/stranger.pem" 2>/dev/null &&
    cp "$pki/ca.pem" "$pki/certs/" && openssl rehash "$pki/certs" 2>/dev/null
} || {
  echo "cannot create the test certificates" >&2
  exit 1
}
ca="$pki/ca.pem"
cat "$pki/client.key" "$pki/client.pem" >"$pki/client-with-key.pem"
echo "not a certificate" >"$pki/notes.txt"

standin_suite_begin --no-ci --cert "$pki/server.pem" --key "$pki/server.key"
# The helpers' admin calls go over HTTPS and trust the private CA too.
STANDIN_URL="https://127.0.0.1:$STANDIN_PORT" STANDIN_CERT="$ca"
export VANTLE_ENDPOINT="$STANDIN_URL" VANTLE_TOKEN="$STANDIN_TOKEN"
clear_log() { standin_admin POST /__admin/log/clear >/dev/null; }
# expect_accepted "NAME|VARIABLES|OPTIONS": `project list` with those variables (NAME=VALUE ...)
# and options succeeds.
expect_accepted() {
  local name vars options
  IFS='|' read -r name vars options <<<"$1"
  # shellcheck disable=SC2086
  OUT=$(env $vars "$VANTLECTL" $options project list 2>"$E2E_TMP/stderr")
  STATUS=$?
  ERR=$(cat "$E2E_TMP/stderr")
  assert_status 0 "($name)"
  assert_out_contains "web-shop"
}

# -- Untrusted: one line naming the server and --ca-cert, nothing reaches the server.
for command in "project list" "upload $E2E_TMP/results --project-id 1 --launch-id 12"; do
  mkdir -p "$E2E_TMP/results"
  clear_log
  run $command
  assert_status 1 "($command, untrusted)"
  assert_err_contains "the certificate of 127.0.0.1:$STANDIN_PORT is not trusted ("
  assert_err_contains "; if the server uses a private CA, give its certificate with --ca-cert FILE"
  assert_err_lacks "insecure"
  assert_eq "$(wc -l <<<"$ERR")" 1 "(lines on stderr, $command)"
  assert_eq "$(standin_count)" 0 "(requests through an untrusted handshake, $command)"
done

# -- Trusted: the CA from each of its sources. `name|environment|options`.
printf 'ca-cert: %s\n' "$ca" >"$E2E_TMP/tls.yaml"
printf 'ca-cert: %s\n' "$pki/stranger.pem" >"$E2E_TMP/wrong-ca.yaml"
trusted=(
  "option||--ca-cert $ca"
  "option, equals form||--ca-cert=$ca"
  "VANTLE_CA_CERT|VANTLE_CA_CERT=$ca|"
  "configuration file||--config $E2E_TMP/tls.yaml"
  "option over the configuration file||--config $E2E_TMP/wrong-ca.yaml --ca-cert $ca"
  "SSL_CERT_FILE|SSL_CERT_FILE=$ca|"
  "SSL_CERT_DIR|SSL_CERT_DIR=$pki/certs|"
)
for c in "${trusted[@]}"; do expect_accepted "$c"; done

# -- The option replaces every other source of trust: a bundle without the private CA is refused
# even when SSL_CERT_FILE and SSL_CERT_DIR hold it.
SSL_CERT_FILE="$ca" SSL_CERT_DIR="$pki/certs" run --ca-cert "$pki/stranger.pem" project list
assert_status 1 "(--ca-cert of another CA)"
assert_err_contains "is not trusted"

# -- A real upload over the private CA.
faults_make_results "$E2E_TMP/upload" 4 3001
clear_log
run --ca-cert "$ca" --log TRACE upload "$E2E_TMP/upload" --project-id 1 --launch-id 12 --timeout 3m
assert_status 0 "(upload with --ca-cert)"
faults_check_run "$E2E_TMP/upload" "(upload with --ca-cert)"
faults_expect_all complete "(upload with --ca-cert)"

# -- Files that cannot be used are refused before any request, naming the path and the reason.
# `options|text on standard error`
bad_files=(
  "--ca-cert $pki/missing.pem|CA certificate file $pki/missing.pem: no such file or directory"
  "--ca-cert $pki/notes.txt|CA certificate file $pki/notes.txt: no PEM certificate in it"
  "--ca-cert $pki/certs|CA certificate file $pki/certs: is a directory"
  "--ca-cert $ca --client-cert $pki/client.pem --client-key $pki/stranger.key|client key $pki/stranger.key: does not match the client certificate $pki/client.pem"
  "--ca-cert $ca --client-cert $pki/client.pem|client certificate $pki/client.pem: holds no private key; give the key with --client-key"
  "--ca-cert $ca --client-key $pki/client.key|client key $pki/client.key: given without a client certificate; give it with --client-cert"
  "--ca-cert $ca --client-cert $pki/notes.txt --client-key $pki/client.key|client certificate $pki/notes.txt: no PEM certificate in it"
)
for c in "${bad_files[@]}"; do
  IFS='|' read -r options text <<<"$c"
  for command in "project list" "upload $E2E_TMP/upload --project-id 1 --launch-id 12"; do
    clear_log
    # shellcheck disable=SC2086
    run $options $command
    assert_status 1 "($options $command)"
    assert_err_contains "$text"
    assert_eq "$(standin_count)" 0 "(requests with a bad file: $options $command)"
  done
done
SSL_CERT_FILE="$pki/notes.txt" run project list
assert_status 1 "(SSL_CERT_FILE not PEM)"
assert_err_contains "CA certificate file from SSL_CERT_FILE $pki/notes.txt: no PEM certificate in it"

# -- A server that demands a client certificate signed by the private CA.
standin_stop
standin_start --cert "$pki/server.pem" --key "$pki/server.key" --client-ca "$ca" || exit 1
trap e2e_cleanup EXIT
STANDIN_URL="https://127.0.0.1:$STANDIN_PORT"
export VANTLE_ENDPOINT="$STANDIN_URL" VANTLE_CA_CERT="$ca"

refused=(
  "no client certificate|"
  "a certificate the server's CA did not sign|--client-cert $pki/stranger.pem --client-key $pki/stranger.key"
)
for c in "${refused[@]}"; do
  IFS='|' read -r name options <<<"$c"
  # shellcheck disable=SC2086
  run $options project list
  assert_status 1 "($name)"
  assert_eq "$(wc -l <<<"$ERR")" 1 "(lines on stderr, $name)"
  assert_eq "$(standin_count)" 0 "(requests through a refused handshake, $name)"
done

accepted=(
  "--client-cert and --client-key||--client-cert $pki/client.pem --client-key $pki/client.key"
  "the key in the certificate's file||--client-cert $pki/client-with-key.pem"
  "VANTLE_CLIENT_CERT and VANTLE_CLIENT_KEY|VANTLE_CLIENT_CERT=$pki/client.pem VANTLE_CLIENT_KEY=$pki/client.key|"
)
for c in "${accepted[@]}"; do expect_accepted "$c"; done

printf 'client-cert: %s\nclient-key: %s\n' "$pki/client.pem" "$pki/client.key" >"$E2E_TMP/mtls.yaml"
run --config "$E2E_TMP/mtls.yaml" --log TRACE upload "$E2E_TMP/upload" --project-id 1 --launch-id 12 --timeout 3m
assert_status 0 "(upload with a client certificate from the configuration file)"
faults_check_run "$E2E_TMP/upload" "(upload with a client certificate)"
faults_expect_all complete "(upload with a client certificate)"

finish
