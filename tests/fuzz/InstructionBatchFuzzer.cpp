// Instruction batches as the page sends them, through a runtime with every node type (the built-in
// ones and the system's own), rendered between batches. Each line of the input is one batch text; the
// first byte picks a block length. A batch that does not parse or that the runtime refuses is fine (the
// binding rejects the page's call with its message); a crash, a sanitizer finding, a hang or an escaped
// exception of another kind is not. The runtime holds two stereo resources the batches may play.
//
// Nor is a non-finite output sample from a graph whose math cannot leave the finite range: while no
// node type that divides, takes a logarithm, power, root, tangent or exponential, filters, feeds back
// or integrates without bound was ever created, and the magnitudes the graph's constants and
// sequences can reach through sums and products stay far below the float range, every output sample
// must be finite.

#include <elem/Json.h>
#include <elem/Runtime.h>
#include <engine/SystemNodeTypes.h>
#include <plugin/TransportContext.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace {

constexpr double sampleRate = 48000.0;
constexpr int blockSize = 64;

std::shared_ptr<const elem::AudioBufferResource> makeResource(std::size_t frames)
{
    std::vector<std::vector<float>> channels(2, std::vector<float>(frames));
    for (std::size_t i = 0; i < frames; ++i) {
        channels[0][i] = std::sin(static_cast<float>(i) * 0.05f);
        channels[1][i] = static_cast<float>(i) / static_cast<float>(frames);
    }
    return std::make_shared<const elem::AudioBufferResource>(std::move(channels));
}

constexpr double unbounded = std::numeric_limits<double>::infinity();

// How far a node type's output can reach given its children's reach (and the largest number among its
// properties): unbounded for the types whose math can leave the finite range on finite input.
enum class Reach { unbounded, one, blep, childrenMax, childrenSum, childrenProduct, rounded, properties, constant, sampleRate, count,
                   accumulated, resource, stretchedResource };

Reach reachOf(const std::string& type)
{
    static const std::map<std::string, Reach, std::less<>> table {
        {"in", Reach::childrenMax}, {"sin", Reach::one}, {"cos", Reach::one}, {"tanh", Reach::one},
        {"asinh", Reach::childrenMax}, {"abs", Reach::childrenMax}, {"ceil", Reach::rounded}, {"floor", Reach::rounded},
        {"round", Reach::rounded}, {"le", Reach::one}, {"leq", Reach::one}, {"ge", Reach::one}, {"geq", Reach::one},
        {"eq", Reach::one}, {"and", Reach::one}, {"or", Reach::one}, {"add", Reach::childrenSum}, {"sub", Reach::childrenSum},
        {"mul", Reach::childrenProduct}, {"min", Reach::childrenMax}, {"max", Reach::childrenMax}, {"root", Reach::childrenMax},
        {"const", Reach::constant}, {"phasor", Reach::one}, {"sphasor", Reach::one}, {"sr", Reach::sampleRate},
        {"seq", Reach::properties}, {"seq2", Reach::properties}, {"sparseq", Reach::properties}, {"sparseq2", Reach::properties},
        {"counter", Reach::count}, {"accum", Reach::accumulated}, {"latch", Reach::childrenMax}, {"maxhold", Reach::childrenMax},
        {"once", Reach::childrenMax}, {"rand", Reach::one}, {"sdelay", Reach::childrenMax}, {"z", Reach::childrenMax},
        {"sample", Reach::resource}, {"sampleseq", Reach::resource}, {"table", Reach::resource}, {"mc.sampleseq", Reach::resource},
        {"mc.table", Reach::resource}, {"sampleseq2", Reach::stretchedResource}, {"mc.sampleseq2", Reach::stretchedResource},
        {"blepsaw", Reach::blep}, {"blepsquare", Reach::blep}, {"meter", Reach::childrenMax}, {"scope", Reach::childrenMax},
        {"snapshot", Reach::childrenMax}, {"capture", Reach::childrenMax}, {"kxsample", Reach::resource},
        {"kxsampleseq", Reach::resource}, {"kxsampleseqstretch", Reach::stretchedResource},
    };
    // Everything else: tan ln log log2 sqrt exp pow div mod delay pole env biquad prewarp mm1p svf svfshelf
    // tapIn tapOut bleptriangle, and names no type has.
    const auto found = table.find(type);
    return found == table.end() ? Reach::unbounded : found->second;
}

double largestMagnitude(const elem::js::Value& value)
{
    if (value.isNumber())
        return std::abs(value.getNumber());
    double largest = 0.0;
    if (value.isArray())
        for (const auto& element : value.getArray())
            largest = std::max(largest, largestMagnitude(element));
    if (value.isObject())
        for (const auto& [key, element] : value.getObject())
            largest = std::max(largest, largestMagnitude(element));
    if (value.isFloat32Array())
        for (const float element : value.getFloat32Array())
            largest = std::max(largest, std::abs(static_cast<double>(element)));
    return largest;
}

// The graph as far as every batch of one input asked for it, refused instructions included: a node id
// keeps every type it was ever created with, every child ever appended and the largest number ever
// set on it. The runtime's graph is a part of this one, so a bound found here holds for it.
class GraphReach {
public:
    void apply(const elem::js::Array& batch)
    {
        for (const auto& entry : batch) {
            if (! entry.isArray())
                continue;
            const auto& instruction = entry.getArray();
            if (instruction.size() < 3 || ! instruction[0].isNumber() || ! instruction[1].isNumber())
                continue;
            const auto code = elem::js::toInt32(instruction[0].getNumber());
            Node& node = nodes[elem::js::toInt32(instruction[1].getNumber())];
            if (code == 0 && instruction[2].isString())
                node.types.insert(instruction[2].getString());
            else if (code == 2 && instruction[2].isNumber())
                node.children.insert(elem::js::toInt32(instruction[2].getNumber()));
            else if (code == 3 && instruction.size() >= 4)
                node.propertyMagnitude = std::max(node.propertyMagnitude, largestMagnitude(instruction[3]));
        }
    }

    // Above the largest magnitude an output sample can reach, or unbounded.
    double outputBound() const
    {
        std::map<std::int32_t, double> known;
        std::set<std::int32_t> visiting;
        double sum = 0.0;
        for (const auto& [id, node] : nodes)
            if (node.types.contains("root"))
                sum += reach(id, known, visiting, 0);
        return sum;
    }

private:
    struct Node {
        std::set<std::string> types;
        std::set<std::int32_t> children;
        double propertyMagnitude = 0.0;
    };

    double reach(std::int32_t id, std::map<std::int32_t, double>& known, std::set<std::int32_t>& visiting, int depth) const
    {
        if (const auto found = known.find(id); found != known.end())
            return found->second;
        const auto node = nodes.find(id);
        if (node == nodes.end())
            return 0.0;
        if (depth > 512 || ! visiting.insert(id).second)
            return unbounded;  // a cycle the runtime refused, or too deep to follow
        // A node the runtime sees without children reads the two host inputs (1 and a 0/1 train).
        double childrenMax = 1.0, childrenSum = 2.0, childrenProduct = 1.0;
        for (const std::int32_t child : node->second.children) {
            const double r = reach(child, known, visiting, depth + 1);
            childrenMax = std::max(childrenMax, r);
            childrenSum += r;
            childrenProduct *= std::max(r, 1.0);
        }
        visiting.erase(id);
        const double properties = node->second.propertyMagnitude;
        double result = 0.0;  // an id no create instruction named: every edge to it was refused
        for (const auto& type : node->second.types) {
            double r = unbounded;
            switch (reachOf(type)) {
                case Reach::unbounded: break;
                case Reach::one: r = 1.0; break;
                case Reach::blep: r = 4.0; break;  // a step of 2 and its correction
                case Reach::childrenMax: r = childrenMax; break;
                case Reach::childrenSum: r = childrenSum; break;
                case Reach::childrenProduct: r = childrenProduct; break;
                case Reach::rounded: r = childrenMax + 1.0; break;
                case Reach::properties: r = properties; break;
                case Reach::constant: r = std::max(1.0, properties); break;
                case Reach::sampleRate: r = sampleRate; break;
                case Reach::count: r = 1e9; break;  // samples rendered, well within one input
                case Reach::accumulated: r = 1e9 * childrenMax; break;
                case Reach::resource: r = 16.0 * std::max(1.0, properties); break;  // the resources stay within [-1, 1]
                case Reach::stretchedResource: r = 1e6 * std::max(1.0, properties); break;
            }
            result = std::max(result, r);
        }
        known[id] = result;
        return result;
    }

    std::map<std::int32_t, Node> nodes;
};

// Far enough below the float range that no rounding along the way reaches it.
constexpr double finiteReach = 1e30;

void render(elem::Runtime& runtime, std::size_t numSamples, korvex::TransportContext& transport, bool mustStayFinite)
{
    std::array<std::vector<float>, 2> inputs {std::vector<float>(numSamples, 1.0f), std::vector<float>(numSamples, 0.0f)};
    for (std::size_t i = 0; i < numSamples; i += 16)
        inputs[1][i] = 1.0f;  // a trigger train on the second input
    std::array<std::vector<float>, 2> outputs {std::vector<float>(numSamples), std::vector<float>(numSamples)};
    const std::array<const float*, 2> in {inputs[0].data(), inputs[1].data()};
    const std::array<float*, 2> out {outputs[0].data(), outputs[1].data()};
    for (int block = 0; block < 3; ++block) {
        runtime.process(in.data(), in.size(), out.data(), out.size(), numSamples, &transport);
        for (const auto& channel : outputs)
            if (mustStayFinite && ! std::all_of(channel.begin(), channel.end(), [](float x) { return std::isfinite(x); })) {
                std::fprintf(stderr, "non-finite output from a graph whose math stays finite\n");
                std::abort();
            }
        transport.positionBeats += transport.bpm / 60.0 * static_cast<double>(numSamples) / sampleRate;
    }
    runtime.processQueuedEvents([](const std::string&, elem::js::Value) {});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    // Longer than the block size renders in pieces, as a host's oversized block does.
    constexpr std::size_t lengths[] = {1, 17, 64, 200};
    const std::size_t numSamples = lengths[data[0] % 4];
    std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);

    elem::Runtime runtime(sampleRate, blockSize);
    korvex::registerSystemNodeTypes(runtime);
    runtime.getSharedResources().add("a", makeResource(4096));
    runtime.getSharedResources().add("b", makeResource(3));
    korvex::TransportContext transport {120.0, 0.0, true};
    GraphReach graph;

    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view {} : text.substr(end + 1);
        try {
            const elem::js::Value batch = elem::js::parseJSON(line);
            if (batch.isArray()) {
                graph.apply(batch.getArray());
                runtime.applyInstructions(batch.getArray());
            }
        } catch (const std::runtime_error&) {
            // not JSON: the page's call is rejected with the parser's message
        } catch (const std::exception&) {
            // an argument of the wrong type or shape where the runtime documents it: the web view
            // turns any exception of a binding into the page's rejection
        }
        render(runtime, numSamples, transport, graph.outputBound() < finiteReach);
        runtime.gc();
    }
    runtime.resetAllNodes();
    render(runtime, numSamples, transport, graph.outputBound() < finiteReach);
    return 0;
}
