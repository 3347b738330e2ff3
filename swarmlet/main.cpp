// swarmlet: the one-shot torrent worker. One JSON request line on standard input, JSON
// event lines on standard output, exit status 0 or 1; nothing on standard error.

#include "EventOutput.h"
#include "Failure.h"
#include "JobFolder.h"
#include "Operations.h"
#include "Request.h"
#include "StopSignal.h"

#include <nlohmann/json.hpp>

using namespace quorvel::swarmlet;

namespace {

Outcome dispatch(const nlohmann::json& request)
{
    // Held for the whole operation; a stop while another worker holds it ends the run quietly.
    JobFolderLock lock;
    const auto operation = request.find("operation");
    const auto source = request.find("source");
    const bool hasOperation = operation != request.end() && operation->is_string();
    const bool hasSource = source != request.end() && source->is_string();
    if (hasOperation && *operation == "inspect" && hasSource
        && utf16_length(source->get_ref<const std::string&>()) <= 16384)
        return lock.acquire() ? run_inspect(source->get<std::string>()) : Outcome::stopped;
    if (hasOperation && *operation == "download") {
        if (!hasSource || *source != "metadata.torrent")
            fail_with_code(kInvalidSource);
        return lock.acquire() ? run_download(request) : Outcome::stopped;
    }
    fail_with_code(kInvalidSource);
}

} // namespace

int main()
{
    install_signal_handlers();
    std::string code;
    try {
        dispatch(read_request());
        return 0; // after "metadata", "completed" or a quiet stop
    } catch (const std::exception& failure) {
        code = error_code_for(failure.what());
    } catch (...) {
        code = kTorrentFailed;
    }
    // Everything the operation held has been released while the failure travelled here.
    try {
        emit_event({{"event", "error"}, {"code", code}});
    } catch (...) {
    }
    return 1;
}
