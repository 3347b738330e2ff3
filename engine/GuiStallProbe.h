#pragma once

namespace quorvel {

// The playback-smoothness benchmark's measure of the GUI thread, off unless the environment
// variable QUORVEL_BENCH_GUI_STALLS names a file. A thread of its own then posts an event to the
// GUI thread every 2 ms (the next once the last was handled) and times how long each waited:
// every second it appends "<CLOCK_MONOTONIC seconds> <longest wait in ms>" to the file. While a
// probe has waited 8 ms or more it also samples the GUI thread's stack every 2 ms, and a wait of
// 16 ms or more is written as "stall <seconds> <ms> <ms on a CPU> <ms waiting for a CPU>" (the
// rest it was blocked) followed by one "  <count> <frames>" line per distinct stack
// ("module+0xoffset" each, innermost first), to say where the time went.
class GuiStallProbe {
public:
    // On the GUI thread; the first call starts the probe when it is asked for, later calls do
    // nothing. It ends as the application quits.
    static void startIfAsked();
};

} // namespace quorvel
