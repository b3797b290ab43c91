#!/usr/bin/env bash
# Loads Korvex into an Ardour 7 session headless (Debian's ardour package, Dummy audio backend), in both
# of its formats: scans the VST3 bundle with Ardour's own VST3 scanner (Ardour finds LV2 bundles in
# ~/.lv2 by itself), creates a session with two MIDI tracks whose instruments are Korvex as VST3 and as
# LV2, rolls the transport, saves, and exports the session with Ardour's exporter, which instantiates
# both plug-ins again from the saved session. Not part of CI: Ardour's exporter hangs now and then, so it
# runs under a timeout and is tried up to three times.
#
# Ardour's Lua tools have no plug-in windows, so the page never opens here and no graph is applied: the
# session shows that a real DAW scans, instantiates, runs, saves and restores the plug-in; the export is
# the plug-in's silence (a finite, silent WAV). Audible output through the page is what scripts/demo.sh
# shows, in korvex-host.
#
#   scripts/ardour-session.sh [BUNDLE]    default: ~/.vst3/Korvex.vst3; the LV2 build must be in
#                                         ~/.lv2/Korvex.lv2 (scripts/demo.sh installs both)
set -euo pipefail
bundle=${1:-$HOME/.vst3/Korvex.vst3}
[[ -d "$bundle" ]] || { echo "ardour: no bundle at $bundle (run scripts/demo.sh first)" >&2; exit 1; }
[[ -f "$HOME/.lv2/Korvex.lv2/manifest.ttl" ]] || { echo "ardour: no LV2 bundle at ~/.lv2/Korvex.lv2 (run scripts/demo.sh first)" >&2; exit 1; }
command -v ardour7-lua > /dev/null || { echo "ardour: install Debian's ardour package first (apt-get install ardour)" >&2; exit 1; }

# Ardour looks in ~/.vst3. Its scan cache only counts when it is newer than the module, so the copy
# keeps the module's time (cp -a) and the scan follows it.
if [[ "$(cd "$bundle" && pwd)" != "$(cd "$HOME/.vst3" 2>/dev/null && pwd)/Korvex.vst3" ]]; then
    mkdir -p "$HOME/.vst3"
    rm -rf "$HOME/.vst3/Korvex.vst3"
    cp -a "$bundle" "$HOME/.vst3/"
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
echo "ardour: scanning $HOME/.vst3/Korvex.vst3"
LD_LIBRARY_PATH=/usr/lib/ardour7 /usr/lib/ardour7/ardour-vst3-scanner -f "$HOME/.vst3/Korvex.vst3"

cat > "$work/session.lua" <<'LUA'
local dir, name, plug = os.getenv("SESS_DIR"), os.getenv("SESS_NAME"), os.getenv("PLUG_NAME")
ARDOUR.config():set_hide_dummy_backend(false)
AudioEngine:set_backend("None (Dummy)", "", "")
assert(create_session(dir, name, 48000), "create_session failed")
local vst3 = ARDOUR.LuaAPI.new_plugin_info(plug, ARDOUR.PluginType.VST3)
assert(not vst3:isnil(), "Korvex is not in Ardour's VST3 plug-in cache: the scan did not take")
local lv2 = ARDOUR.LuaAPI.new_plugin_info(plug, ARDOUR.PluginType.LV2)
assert(not lv2:isnil(), "Korvex is not among Ardour's LV2 plug-ins: is ~/.lv2/Korvex.lv2 there?")
for _, format in ipairs({{vst3, "Korvex VST3"}, {lv2, "Korvex LV2"}}) do
  local tracks = Session:new_midi_track(ARDOUR.ChanCount(ARDOUR.DataType("midi"), 1),
      ARDOUR.ChanCount(ARDOUR.DataType("audio"), 2), true, format[1], nil, nil, 1, format[2],
      ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true, false)
  local track; for t in tracks:iter() do track = t end
  assert(track and not track:nth_plugin(0):isnil(), format[2] .. " was not instantiated on its track")
  print("ardour: instrument on the track " .. format[2] .. ":", track:nth_plugin(0):display_name())
end
Session:request_roll(ARDOUR.TransportRequestSource.TRS_UI)
sleep(1)
print("ardour: rolled 1 s; master peak", Session:master_out():peak_meter():meter_level(0, ARDOUR.MeterType.MeterPeak), "dBFS")
Session:request_stop(false, false, ARDOUR.TransportRequestSource.TRS_UI); sleep(0.3)
Session:request_locate(0, false, ARDOUR.LocateTransportDisposition.MustStop, ARDOUR.TransportRequestSource.TRS_UI); sleep(0.2)
assert(Session:save_state("", false, false, false, false, false) == 0, "save failed")
LUA

echo "ardour: creating the session"
SESS_DIR=$work/s SESS_NAME=s PLUG_NAME=Korvex timeout 120 ardour7-lua "$work/session.lua"
# A new session has no range to export: two seconds (Ardour 7 counts 282240000 superclocks a second).
sed -i 's|  <Locations/>|  <Locations><Location id="9999" name="session" start="a0" end="a564480000" flags="IsSessionRange" locked="0" timestamp="0" cue="0"/></Locations>|' "$work/s/s.ardour"

out=${ARDOUR_OUT:-$PWD/korvex-ardour.wav}
for attempt in 1 2 3; do
    echo "ardour: exporting (attempt $attempt)"
    if timeout 60 ardour7-export -o "$out" "$work/s" s; then
        echo "ardour: exported $out"
        if command -v sox > /dev/null; then sox "$out" -n stat 2>&1 | grep -E "Length|Maximum amplitude|Minimum amplitude" || true; fi
        exit 0
    fi
done
echo "ardour: the export failed three times" >&2
exit 1
