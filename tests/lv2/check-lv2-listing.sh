#!/usr/bin/env bash
# The built LV2 bundle as LV2 hosts' own tools see it (lilv's lv2ls and lv2info, Debian's lilv-utils):
# listed under its URI as an instrument with two audio outputs, an event input and no audio input, its
# X11 UI in the same module, its state, and no required feature beyond what a plain host (jalv) gives.
# What lv2info leaves out is read from the bundle's own Turtle files: the event input takes MIDI and the
# host's transport, and the UI asks for what JUCE's X11 UI needs from a host.
#
#   check-lv2-listing.sh BUNDLE_DIR URI
set -euo pipefail
bundle=$(cd "${1:?the built Korvex.lv2}" && pwd)
uri=${2:?the plug-in URI}
# This bundle, and the system's LV2 folder for LV2's own vocabulary bundles (lilv learns the plug-in
# classes from them).
export LV2_PATH=$(dirname "$bundle"):/usr/lib/lv2
info=
fail() {
    echo "FAIL: $*" >&2
    [[ -z $info ]] || printf '%s\n' "$info" >&2
    exit 1
}

listed=$(lv2ls)
grep -qxF "$uri" <<<"$listed" || fail "lv2ls lists no $uri but: $listed"
info=$(lv2info "$uri")

# A field of the plug-in ("\tName:  value"), with its continuation lines.
field() {
    awk -v name="$1" '
        on && /^\t[^\t ]/ { exit }
        on { sub(/^[\t ]+/, ""); print; next }
        index($0, "\t" name ":") == 1 { on = 1; sub("^\t" name ":[ ]*", ""); if ($0 != "") print }' <<<"$info"
}
[[ "$(field Name)" == "Korvex" ]] || fail "name: $(field Name)"
[[ "$(field Class)" == "Instrument Plugin" ]] || fail "class: $(field Class)"
[[ "$(field Binary)" == "file://$bundle/Korvex.so" ]] || fail "binary: $(field Binary)"
grep -qx 'http://lv2plug.in/ns/ext/state#interface' <<<"$(field 'Extension Data')" || fail "no state interface"
required=$(field 'Required Features' | sort)
expected=$(printf '%s\n' http://lv2plug.in/ns/ext/buf-size#boundedBlockLength http://lv2plug.in/ns/ext/options#options \
    http://lv2plug.in/ns/ext/urid#map | sort)
[[ "$required" == "$expected" ]] || fail "required features: $required (want what jalv gives: $expected)"

# The UI: an X11 UI in the same module.
uis=$(field UIs)
grep -qx "$uri:UI" <<<"$uis" || fail "no UI $uri:UI"
grep -qx 'Class:  http://lv2plug.in/ns/extensions/ui#X11UI' <<<"$uis" || fail "the UI is no X11 UI"
grep -qx "Binary: file://$bundle/Korvex.so" <<<"$uis" || fail "the UI is not in the module"

# Ports, one line each: "Type... Symbol: x".
ports=$(awk '/^\tPort [0-9]+:/ { if (port != "") print port; port = ""; on = 1; next } on && /^\t[^\t]/ { on = 0 }
             on { port = port " " $0 } END { if (port != "") print port }' <<<"$info")
kinds() { grep "lv2core#$1" <<<"$ports" | grep "lv2core#$2" | grep -c . || true; }
[[ $(kinds AudioPort OutputPort) == 2 && $(kinds AudioPort InputPort) == 0 ]] ||
    fail "audio ports: $(kinds AudioPort OutputPort) out, $(kinds AudioPort InputPort) in (want 2 and 0)"
event_inputs=$(grep 'atom#AtomPort' <<<"$ports" | grep 'lv2core#InputPort' || true)
[[ $(grep -c . <<<"$event_inputs") == 1 ]] || fail "want one event input: $event_inputs"
symbol=$(sed -E 's/.*Symbol:[[:space:]]+([^[:space:]]+).*/\1/' <<<"$event_inputs")

# What that input takes, from dsp.ttl: its port description, up to the next one.
supports=$(awk -v symbol="lv2:symbol \"$symbol\"" '/\] , \[|\] \./ { if (index(block, symbol)) print block; block = ""; next }
                                                  { block = block " " $0 }' "$bundle/dsp.ttl")
grep -q 'midi:MidiEvent' <<<"$supports" || fail "the event input $symbol takes no MIDI"
grep -q 'time:Position' <<<"$supports" || fail "the event input $symbol takes no transport"
for feature in 'ui:parent' 'ui:idleInterface' '<http://lv2plug.in/ns/ext/instance-access>'; do
    grep -qF "$feature" "$bundle/ui.ttl" || fail "ui.ttl does not name $feature"
done
[[ -f "$bundle/dist/index.html" ]] || fail "no front end in the bundle"
echo "ok: $uri: $(field Class), 2 audio outputs, event input '$symbol' with MIDI and transport, X11 UI in the module, state;" \
    "requires $(tr '\n' ' ' <<<"$required")"
