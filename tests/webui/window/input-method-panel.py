#!/usr/bin/python3
# Stands in for the desktop's input method panel (where a daemon's candidate window would be drawn):
# writes each caret place the daemon is told of, in root window pixels, as a line "x y width height"
# to the file named by its argument, after a first line "ready".
import sys

import gi

gi.require_version('IBus', '1.0')
from gi.repository import GLib, IBus  # noqa: E402

out = open(sys.argv[1], 'w', buffering=1)


class Panel(IBus.PanelService):
    def do_set_cursor_location(self, x, y, width, height):
        out.write(f'{x} {y} {width} {height}\n')


bus = IBus.Bus()
panel = Panel(connection=bus.get_connection(), object_path=IBus.PATH_PANEL)
bus.request_name(IBus.SERVICE_PANEL, IBus.BusNameFlag.REPLACE_EXISTING)
out.write('ready\n')
GLib.MainLoop().run()
