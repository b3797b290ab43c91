// Seconds to load whole files at 48 kHz: the loader's job as the page's "__loadAudioResource__" runs
// it (reading the file from its URL, decoding and converting it to a stereo pair, handing that to the
// engine's buffer) next to ffmpeg doing the same job in the same run (`ffmpeg -threads 1 -i FILE
// -ar 48000 -f f32le -`, its output thrown away), with the ratios of the means. The decoding's share
// is shown on its own. Both wall-clock and processor time (user + system) are
// shown: the machines are shared, and processor time is what load disturbs least.
// bench/decode-bench.sh makes the files and runs this.
//
//   korvex_decode_bench [--runs N] [--ffmpeg PATH] FILE...

#include <elem/SharedResource.h>
#include <webui/AudioResourceLoader.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace {

constexpr double targetRate = 48000.0;

using Clock = std::chrono::steady_clock;

struct Figures {
    std::vector<double> seconds;
    double mean() const
    {
        double sum = 0.0;
        for (double s : seconds)
            sum += s;
        return sum / static_cast<double>(seconds.size());
    }
    double worst() const { return *std::max_element(seconds.begin(), seconds.end()); }
};

// One run: wall-clock and processor seconds.
struct Timing {
    double wall = 0.0;
    double cpu = 0.0;
};

double cpuSeconds(const rusage& usage)
{
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double selfCpuSeconds()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return cpuSeconds(usage);
}

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// The load job's work, timed; `decodeOnly` gets the decoding's share of the wall-clock time.
Timing loadOurs(const std::string& path, double& decodeOnly, std::size_t& frames)
{
    std::shared_ptr<const elem::AudioBufferResource> resource;  // the engine keeps it: released after the timing
    const double cpuStart = selfCpuSeconds();
    const auto start = Clock::now();
    {
        korvex::AudioSourceReader reader;
        auto source = reader.read("file://" + path);
        if (! source.error.empty())
            throw std::runtime_error(source.error + ": " + path);
        const auto decodeStart = Clock::now();
        korvex::StereoAudio audio = korvex::decodeStereo(source.bytes, targetRate);
        decodeOnly = secondsSince(decodeStart);
        source.bytes = {};
        // As the processor registers it: the engine's buffer takes the channels over.
        std::vector<std::vector<float>> channels;
        channels.push_back(std::move(audio.left));
        channels.push_back(std::move(audio.right));
        resource = std::make_shared<const elem::AudioBufferResource>(std::move(channels));
        frames = resource->numSamples();
    }  // the file's bytes and the decoded channels released, as the job leaves them
    const Timing timing {secondsSince(start), selfCpuSeconds() - cpuStart};
    return timing;
}

Timing runFfmpeg(const std::string& ffmpeg, const std::string& path)
{
    std::vector<std::string> args {ffmpeg, "-nostdin", "-v", "error", "-threads", "1", "-i", path, "-ar", "48000", "-f", "f32le", "-"};
    std::vector<char*> argv;
    for (auto& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    const auto start = Clock::now();
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, ffmpeg.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        throw std::runtime_error("cannot start " + ffmpeg);
    int status = 0;
    rusage usage {};
    wait4(pid, &status, 0, &usage);
    const double wall = secondsSince(start);
    if (! WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error(ffmpeg + " failed on " + path);
    return {wall, cpuSeconds(usage)};
}

}  // namespace

int main(int argc, char** argv)
{
    int runs = 5;
    std::string ffmpeg = "ffmpeg";
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--runs" && i + 1 < argc)
            runs = std::max(1, std::stoi(argv[++i]));
        else if (arg == "--ffmpeg" && i + 1 < argc)
            ffmpeg = argv[++i];
        else
            files.push_back(arg);
    }
    if (files.empty()) {
        std::fprintf(stderr, "usage: korvex_decode_bench [--runs N] [--ffmpeg PATH] FILE...\n");
        return 2;
    }

    try {
        std::printf("%-12s %17s %17s %17s %17s %7s %7s\n", "to 48 kHz", "decode s (worst)", "load s (worst)", "ffmpeg s (worst)",
                    "cpu s: ours ffmpeg", "wall", "cpu");
        for (const auto& path : files) {
            Figures decode, total, peer, totalCpu, peerCpu;
            std::size_t frames = 0;
            // Alternate the two so that both see the same machine load.
            for (int run = 0; run < runs; ++run) {
                double decodeOnly = 0.0;
                const Timing ours = loadOurs(path, decodeOnly, frames);
                decode.seconds.push_back(decodeOnly);
                total.seconds.push_back(ours.wall);
                totalCpu.seconds.push_back(ours.cpu);
                const Timing theirs = runFfmpeg(ffmpeg, path);
                peer.seconds.push_back(theirs.wall);
                peerCpu.seconds.push_back(theirs.cpu);
            }
            const std::string name = path.substr(path.find_last_of('/') + 1);
            std::printf("%-12s %8.3f (%6.3f) %8.3f (%6.3f) %8.3f (%6.3f) %8.3f %8.3f %6.2fx %6.2fx  %zu frames\n", name.c_str(), decode.mean(),
                        decode.worst(), total.mean(), total.worst(), peer.mean(), peer.worst(), totalCpu.mean(), peerCpu.mean(),
                        total.mean() / peer.mean(), totalCpu.mean() / peerCpu.mean(), frames);
        }
        std::printf("ratios: our load (read, decode, stereo pair, engine buffer) / ffmpeg, means of %d runs; target at most 1.00x\n", runs);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "korvex_decode_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
