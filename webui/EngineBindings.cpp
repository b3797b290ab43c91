#include "EngineBindings.h"

#include <elem/ReturnCode.h>
#include <plugin/IntegrationAudioProcessor.h>

namespace korvex {

BindingCallback makeApplyInstructionsBinding(IntegrationAudioProcessor& processor)
{
    return [&processor](const BindingValue& arguments, BindingCompletion completion) {
        if (! arguments.is_array() || arguments.size() != 3)
            return completion({}, invalidArgumentsError);
        // A batch that is not text counts as empty text (which then fails to parse).
        const std::string batch = arguments[0].is_string() ? arguments[0].get<std::string>() : std::string();
        // Parse errors propagate: the caller rejects the call with their message.
        const int result = processor.applyInstructions(batch);
        if (result == -1)
            return completion({}, noRuntimeError);
        if (result != elem::ReturnCode::ok)
            return completion({}, elem::ReturnCode::describe(result));
        // The batch is applied before the flags are read: a wrong flag rejects a call that changed the graph.
        if (readBool(arguments[1]))
            processor.restartTransport();
        processor.setFollowHostTransport(readBool(arguments[2]));
        completion({}, {});
    };
}

BindingCallback makeRebuildElemRuntimeBinding(IntegrationAudioProcessor& processor)
{
    return [&processor](const BindingValue&, BindingCompletion completion) {
        processor.rebuildElemRuntime();
        completion({}, {});
    };
}

BindingCallback makeGcElemRuntimeBinding(IntegrationAudioProcessor& processor)
{
    return [&processor](const BindingValue&, BindingCompletion completion) {
        BindingValue removed = BindingValue::array();
        for (const std::int32_t id : processor.gcElemRuntime())  // a std::set: ascending
            removed.push_back(id);
        completion(removed, {});
    };
}

BindingCallback makeRequestStateUpdateBinding(IntegrationAudioProcessor& processor)
{
    return [&processor](const BindingValue& arguments, BindingCompletion completion) {
        if (! arguments.is_array() || arguments.empty())
            return completion({}, invalidArgumentsError);
        processor.updatePageState(readString(arguments[0]));
        completion({}, {});
    };
}

BindingCallback makeRequestLatestStateBinding(IntegrationAudioProcessor& processor)
{
    return [&processor](const BindingValue&, BindingCompletion completion) {
        processor.publishPageState();
        completion({}, {});
    };
}

}  // namespace korvex
