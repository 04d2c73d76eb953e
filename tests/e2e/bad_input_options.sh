#!/usr/bin/env bash
# Malformed values from every source of options (command line, VANTLE_ variables, the YAML
# configuration file, the packed CI environment) end the run with status 1 and a message that names
# the option or the source, before anything is sent to the server.
source "$E2E_LIB/suite.sh"
standin_suite_begin
config="$E2E_TMP/config.yaml"
mkdir -p "$E2E_TMP/results"
cd "$E2E_TMP"

# source | setting | command | text on standard error
# source "flag" appends the setting to the command line, "env" sets it as a variable, "file"
# writes it (with \n for line breaks) as the configuration file. Column names are checked when the
# list is printed, after it was fetched; every other case must fail before the first request.
cases=(
  "file|endpoint: [unclosed|project list|failed reading config: yaml:"
  "file|- endpoint\n- token|project list|failed reading config: yaml: the configuration must be a mapping"
  "file|endpoint: {a: [|ci env|failed reading config: yaml:"
  "file|http-timeout: 30|project list|failed unmarshalling config: 'http-timeout' time: missing unit in duration \"30\""
  "file|http-timeout: [1s, 2s]|project list|failed unmarshalling config: 'http-timeout'"
  "file|http-limit: abc|project list|failed unmarshalling config: 'http-limit' cannot parse \"abc\" as an integer"
  "file|http-limit: [1, 2]|project list|failed unmarshalling config: 'http-limit' cannot use the list [1 2] as an integer"
  "file|insecure: maybe|project list|failed unmarshalling config: 'insecure' cannot parse \"maybe\" as a flag"
  "file|output: xml|project list|unknown output type"
  "file|exclude-files: [ok, '(a']|upload results --launch-id 12|invalid exclude-files pattern \"(a\""
  "file|limit: many|upload results --launch-id 12|'limit'"
  "env|VANTLE_HTTP_TIMEOUT=abc|project list|failed unmarshalling config: 'http-timeout' time: invalid duration \"abc\""
  "env|VANTLE_HTTP_TIMEOUT=10|project list|'http-timeout' time: missing unit in duration \"10\""
  "env|VANTLE_HTTP_LIMIT=99999999999999999999|project list|'http-limit' the value \"99999999999999999999\" is out of range for an integer"
  "env|VANTLE_INSECURE=maybe|project list|'insecure' cannot parse \"maybe\" as a flag"
  "env|VANTLE_OUTPUT=xml|project list|unknown output type"
  "env|VANTLE_EXCLUDE_FILES=ok,[z-a]|upload results --launch-id 12|invalid exclude-files pattern \"[z-a]\""
  "env|VANTLE_TIMEOUT=forever|upload results --launch-id 12|'timeout' time: invalid duration \"forever\""
  "env|VANTLE_LIMIT=1e3|upload results --launch-id 12|'limit'"
  "env|VANTLE_CI_ENV=%%%|project list|illegal base64 data at input byte 0"
  "env|VANTLE_CI_ENV=eyJWQU5UTEVfQSI6|project list|invalid packed environment"
  "env|VANTLE_CI_ENV=WyJWQU5UTEVfQSJd|project list|cannot unmarshal array"
  "flag|--http-timeout=1y|project list|invalid argument \"1y\" for \"--http-timeout\" flag"
  "flag|--http-timeout=30|project list|invalid argument \"30\" for \"--http-timeout\" flag"
  "flag|--http-timeout=-|project list|invalid argument \"-\" for \"--http-timeout\" flag"
  "flag|--http-limit=1.5|project list|invalid argument \"1.5\" for \"--http-limit\" flag: \"1.5\" is not an integer"
  "flag|--http-limit=99999999999999999999|project list|invalid argument \"99999999999999999999\" for \"--http-limit\" flag"
  "flag|--output=xml|project list|unknown output type"
  "flag|--format=ID,Nope|project list|unknown column \"Nope\""
  "flag|--exclude-files=ok,(unclosed|upload results --launch-id 12|invalid exclude-files pattern \"(unclosed\""
  "flag|--exclude-files=ok|upload results --launch-id 12 --exclude-files=*.json|invalid exclude-files pattern \"*.json\""
  "flag|--interval=soon|upload results --launch-id 12|invalid argument \"soon\" for \"--interval\" flag"
  "flag|--limit=x|upload results --launch-id 12|invalid argument \"x\" for \"--limit\" flag"
)
for c in "${cases[@]}"; do
  IFS='|' read -r source setting command text <<<"$c"
  read -r -a words <<<"$command"
  vars=(VANTLE_ENDPOINT="$STANDIN_URL" VANTLE_TOKEN="$STANDIN_TOKEN" VANTLE_PROJECT_ID=1)
  rm -f "$config"
  # A configuration file named on the command line must exist: it is named only when written.
  named=()
  case "$source" in
    flag) words+=("$setting") ;;
    env) vars+=("$setting") ;;
    file) printf '%b\n' "$setting" >"$config" && named=(--config "$config") ;;
  esac
  standin_admin POST /__admin/log/clear >/dev/null
  OUT=$(env "${vars[@]}" "$VANTLECTL" "${named[@]+"${named[@]}"}" "${words[@]}" 2>"$E2E_TMP/stderr")
  STATUS=$?
  ERR=$(cat "$E2E_TMP/stderr")
  assert_status 1 "($source $setting)"
  assert_err_contains "$text"
  assert_err_lacks "Sanitizer"
  [[ "$text" == "unknown column"* ]] || assert_eq "$(standin_count)" 0 "(no request for $source $setting)"
done

finish
