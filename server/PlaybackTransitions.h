#pragma once

#include <string>

namespace quillmoor {

// The log line of one step of a playback start: "playback_transition=start from_state=… to_state=…
// outcome=… sessionID=… clientID=… <detail>".
inline std::string startTransitionLine(const char* from, const char* to, const char* outcome,
                                       const std::string& sessionID, const std::string& clientID,
                                       const std::string& detail) {
    return std::string("playback_transition=start from_state=") + from + " to_state=" + to +
           " outcome=" + outcome + " sessionID=" + sessionID + " clientID=" + clientID + " " + detail;
}

}  // namespace quillmoor
