#pragma once

#include <exception>

namespace quorvel {

// Why an audio export failed.
struct AudioExportFailure : std::exception {
    enum Case {
        unavailable, // the programs cannot be found or started
        noAudio,     // the file has no audio stream
        failed,      // anything else
    };

    explicit AudioExportFailure(Case value) : value(value) {}
    const char* what() const noexcept override;

    Case value;

    friend bool operator==(const AudioExportFailure& a, const AudioExportFailure& b) { return a.value == b.value; }
};

} // namespace quorvel
