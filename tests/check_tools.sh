#!/usr/bin/env bash
# Runs each tool the tests need once, for real, and names every one that does not run: a
# broken install then fails in seconds, before the step that needs the tool, not deep in it.
# Exits 1 if any is broken. Needs nothing built.
set -uo pipefail
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
broken=()

# check WHAT EXPECTED COMMAND...: COMMAND must succeed and print EXPECTED among its output.
check() {
  local what=$1 expected=$2 output
  shift 2
  # Through bash, so that COMMAND can be one of the functions below.
  if output=$(timeout 120 bash -c '"$@"' check "$@" 2>&1 </dev/null) &&
    grep -qF -- "$expected" <<<"$output"; then
    echo "ok      $what"
  else
    echo "BROKEN  $what; it printed:"
    tail -n 5 <<<"$output" | sed 's/^/          /'
    broken+=("$what")
  fi
}

# A static program for TRIPLET, run by EMULATOR (with its options, such as the processor).
runs_under_emulator() {
  local triplet=$1
  printf '#include <stdio.h>\nint main(void) { puts("ran"); return 0; }\n' >"$scratch/ran.c"
  "$triplet-gcc" -static -o "$scratch/$triplet" "$scratch/ran.c" && "${@:2}" "$scratch/$triplet"
}

# cmd.exe in a prefix of its own. With an ARM loader (wine32:armhf) this fails with "Exec
# format error".
wine_runs_cmd() {
  local status=0
  export WINEDEBUG=-all WINEPREFIX=$scratch/wine
  setarch x86_64 -R wine cmd /c echo ran-in-wine || status=$?
  wineserver -k 2>/dev/null
  return $status
}

firefox_renders() {
  mkdir "$scratch/firefox"
  firefox-esr --headless --no-remote --profile "$scratch/firefox" \
    --screenshot "$scratch/firefox/shot.png" "data:text/html,<p>ran</p>" &&
    test -s "$scratch/firefox/shot.png" && echo rendered
}

# MiniBrowser through WebKitWebDriver on an Xvfb display of its own, as the page's tests drive
# it, and xdotool on that display.
webkit_renders() {
  trap 'kill $(jobs -p) 2>/dev/null' EXIT
  trap 'exit 1' TERM
  exec 3>"$scratch/display"
  Xvfb -displayfd 3 -screen 0 640x480x24 -nolisten tcp 2>/dev/null &
  for _ in $(seq 100); do [ -s "$scratch/display" ] && break; sleep 0.1; done
  DISPLAY=:$(cat "$scratch/display")
  export DISPLAY
  xdotool getdisplaygeometry || return 1
  local port=$((20000 + RANDOM % 20000)) base session
  WebKitWebDriver --port=$port >/dev/null 2>&1 &
  base=http://127.0.0.1:$port
  for _ in $(seq 100); do curl -sf "$base/status" >/dev/null && break; sleep 0.1; done
  session=$(curl -sf -H 'Content-Type: application/json' -d '{"capabilities": {"alwaysMatch":
    {"webkitgtk:browserOptions": {"binary": "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser",
    "args": ["--automation"]}}}}' "$base/session" | sed -n 's/.*"sessionId":"\([^"]*\)".*/\1/p')
  [ -n "$session" ] || { echo "no WebDriver session"; return 1; }
  curl -sf -H 'Content-Type: application/json' -d '{"url": "data:text/html,<p>ran</p>"}' \
    "$base/session/$session/url" >/dev/null
  curl -sf "$base/session/$session/source"
  curl -sf -X DELETE "$base/session/$session" >/dev/null
}

wasm_compiles() {
  printf '#include <vector>\nint main() { std::vector<int> v{1}; return v[0] - 1; }\n' |
    clang++-22 --target=wasm32-wasip1 -nostdlibinc -isystem /usr/include/wasm32-wasi/c++/v1 \
      -isystem /usr/include/wasm32-wasi -fno-exceptions -x c++ -c -o "$scratch/ran.o" - &&
    wasm-ld-22 --version && wasm-opt --version
}

# A program signed through PKCS#11 with a key in a SoftHSM2 token, and an OpenPGP signature:
# osslsigncode, libp11's engine, softhsm2 and gnupg together, as the signed release uses them.
signing_works() {
  printf 'int main(void) { return 0; }\n' >"$scratch/signed.c"
  x86_64-w64-mingw32-gcc -o "$scratch/signed.exe" "$scratch/signed.c" &&
    bash tests/signing/make_keys.sh "$scratch/keys" >"$scratch/keys.env" &&
    source "$scratch/keys.env" &&
    osslsigncode sign -pkcs11module "$TEST_PKCS11_MODULE" -certs "$TEST_SIGNER_CERT" \
      -key "$TEST_PKCS11_URI" -readpass "$TEST_PKCS11_PIN_FILE" -in "$scratch/signed.exe" \
      -out "$scratch/signed-out.exe" &&
    osslsigncode verify -CAfile "$TEST_CA" -in "$scratch/signed-out.exe" &&
    gpg --batch --local-user "$RATECALC_GPG_KEY" --detach-sign -o "$scratch/s.sig" "$scratch/signed.c" &&
    gpg --batch --export "$RATECALC_GPG_KEY" >"$scratch/key.gpg" &&
    gpgv --keyring "$scratch/key.gpg" "$scratch/s.sig" "$scratch/signed.c"
}

export scratch
export -f runs_under_emulator wine_runs_cmd firefox_renders webkit_renders wasm_compiles \
  signing_works
check "qemu-aarch64-static runs an AArch64 program on a Cortex-A53" ran \
  runs_under_emulator aarch64-linux-gnu qemu-aarch64-static -cpu cortex-a53
check "qemu-arm-static runs an armel program on an ARM1176" ran \
  runs_under_emulator arm-linux-gnueabi qemu-arm-static -cpu arm1176
check "qemu-x86_64-static runs an x86-64 program on a baseline x86-64" ran \
  runs_under_emulator x86_64-linux-gnu qemu-x86_64-static -cpu qemu64
check "wine runs cmd.exe" ran-in-wine wine_runs_cmd
check "chromium renders a page headless" "<p>ran</p>" chromium --headless --no-sandbox \
  --disable-gpu --no-first-run --disable-background-networking --disable-component-update \
  --user-data-dir="$scratch/chromium" --dump-dom "data:text/html,<p>ran</p>"
check "firefox-esr renders a page headless" rendered firefox_renders
check "Xvfb, xdotool, and WebKit's MiniBrowser through WebKitWebDriver" "<p>ran</p>" webkit_renders
check "clang 22 compiles C++ for wasm32-wasi; wasm-ld and wasm-opt run" "version" wasm_compiles
check "node runs" ran node -e 'console.log("ran")'
check "npm runs" . npm --version
check "valgrind runs" valgrind- valgrind --version
check "osslsigncode signs through PKCS#11 (SoftHSM2) and verifies; gpg signs, gpgv verifies" \
  "Good signature" signing_works
check "reprepro runs" "reprepro: This is reprepro" reprepro --version
check "mmdebstrap runs" "mmdebstrap" mmdebstrap --version
check "the Nu Html Checker runs on Java" "ok" bash -c \
  'printf "<!doctype html><html lang=en><title>t</title>" >"$scratch/valid.html" &&
    java -jar node_modules/vnu-jar/build/dist/vnu.jar --errors-only "$scratch/valid.html" &&
    echo ok'
check "Lighthouse loads" "function" node -e \
  'import("lighthouse").then(m => console.log(typeof m.default))'
check "CycloneDX's validator loads" "function" node -e \
  'import("@cyclonedx/cyclonedx-library").then(m => console.log(typeof m.Validation.JsonStrictValidator))'

check "Orca speaks, through speech-dispatcher and espeak-ng into PulseAudio, on Xvfb, and writes to a braille display (BRLTTY)" \
  "braille: Screen reader on." python3 tests/screen_reader/desktop.py

if [ ${#broken[@]} -gt 0 ]; then
  printf 'check_tools: broken: %s\n' "${broken[@]}" >&2
  exit 1
fi
