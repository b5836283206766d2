#pragma once

#include <string>

#include "networking/ClientSession.h"

namespace quillmoor {

// One entry of the list of signed-in clients: the client identifier and a copy of its session
// as it was when the list was taken.
struct AuthenticatedSessionSnapshot {
    std::string clientID;
    ClientSession session;
};

}  // namespace quillmoor
