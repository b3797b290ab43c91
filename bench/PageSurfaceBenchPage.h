#pragma once

// The page the page surface benchmark shows in both windows, and what it does.

#include <cstddef>
#include <cstdint>
#include <iterator>

namespace korvex::bench {

// The animations the page runs, one at a time: a box moved on every animation frame ("box"), a CSS
// transform animation ("css"), the page scrolling itself smoothly end to end ("scroll"); "none" holds
// still at the top, where the wheel scrolls it. A mouse press swaps the colour of the panel at the
// bottom and notes when the page handled it (milliseconds since the epoch, in `presses`). The modes are
// set by script (painted page) or by keys (plain window: b, c, s, n); r reports into the title. The
// title tells the mode, the rate of the box's animation frames over the last seconds and the
// viewport's size, so the plain window can be read without a debugging connection.
inline constexpr const char* benchPage = R"page(<!doctype html><html><head><title>bench loading</title><style>
html, body { margin: 0; }
body { background: rgb(20, 40, 200); }
#track { height: 20000px; background: repeating-linear-gradient(rgb(20, 40, 200) 0 40px, rgb(60, 90, 230) 40px 80px); }
#box { position: fixed; top: 40px; left: 0; width: 80px; height: 80px; background: rgb(230, 50, 50); }
#spinner { position: fixed; top: 160px; left: 0; width: 120px; height: 120px; background: rgb(40, 200, 90); visibility: hidden; }
body.css #spinner { visibility: visible; animation: slide 2s linear infinite alternate; }
@keyframes slide { from { transform: translateX(0) rotate(0deg); } to { transform: translateX(880px) rotate(360deg); } }
#answer { position: fixed; left: 0; right: 0; bottom: 0; height: 200px; background: rgb(20, 40, 200); }
</style></head><body><div id="track"></div><div id="box"></div><div id="spinner"></div><div id="answer"></div><script>
let mode = 'none', swapped = false, frameTimes = [], looping = false, reports = 0, lastY = -1;
const step = (t) => {
  if (mode !== 'box') { looping = false; return; }
  box.style.left = ((t / 4) % 900) + 'px';
  frameTimes.push(t);
  requestAnimationFrame(step);
};
const flip = () => { if (mode === 'scroll') scrollTo({top: scrollY < 5000 ? 12000 : 0, behavior: 'smooth'}); };
addEventListener('scrollend', flip);
setInterval(() => { if (mode === 'scroll' && scrollY === lastY) flip(); lastY = scrollY; }, 400);
window.report = () => {
  const now = performance.now(), recent = frameTimes.filter((t) => t > now - 4000);
  const rate = recent.length > 1 ? (recent.length - 1) * 1000 / (recent[recent.length - 1] - recent[0]) : 0;
  document.title = 'bench ' + mode + ' raf ' + rate.toFixed(1) + ' viewport ' + innerWidth + 'x' + innerHeight + ' report ' + (++reports);
  return rate;
};
window.setMode = (next) => {
  mode = next;
  frameTimes = [];
  document.body.classList.toggle('css', mode === 'css');
  if (mode === 'box' && ! looping) { looping = true; requestAnimationFrame(step); }
  if (mode === 'scroll') flip(); else scrollTo({top: 0, behavior: 'instant'});
  report();
};
addEventListener('keydown', (e) => {
  const modes = {b: 'box', c: 'css', s: 'scroll', n: 'none'};
  if (modes[e.key]) setMode(modes[e.key]); else if (e.key === 'r') report();
});
window.presses = [];
addEventListener('mousedown', () => {
  presses.push(performance.timeOrigin + performance.now());
  swapped = ! swapped;
  answer.style.background = swapped ? 'rgb(200, 40, 20)' : 'rgb(20, 40, 200)';
});
report();
window.ready = true;
</script></body></html>)page";

inline constexpr std::uint32_t blue = 0x1428c8, red = 0xc82814;

struct Mode {
    const char* name;  // the page's
    const char* label;
    bool wheel;        // scrolled by wheel turns rather than by the page
};
inline constexpr Mode modes[] = {
    {"box", "box moved every animation frame", false},
    {"css", "CSS transform animation", false},
    {"scroll", "page scrolling itself smoothly", false},
    {"none", "wheel turns, 30 notches/s", true},
};
inline constexpr std::size_t modeCount = std::size(modes);

}  // namespace korvex::bench
