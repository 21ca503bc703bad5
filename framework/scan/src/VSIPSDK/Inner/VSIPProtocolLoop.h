#pragma once
// How a looping command is run and how its answers' state words decide the end.

#include "vf/VSIPSDK/Inner/VSIPProtocol.h"

namespace VelmoraFramework {
namespace VSIPSDK {
namespace Inner {

struct VSIPProtocol::Loop {
    const char* name;   // the command's name as on the wire, for the log
    VSIPRes::E preset;  // result of a pass that sets no other; what a time-out returns
    uint32_t waitTimeout;
    uint32_t retryDelay;
    int cancelLevel;           // of "WARNING: <name> canceled by callback [CANCEL]"
    int errorLevel;            // of "ERROR: <name> [<result>]"
    bool deviceCancelWarning;  // a CANCEL from the device logs "operation canceled by device"
    bool logExchangeFailure;   // a failed exchange logs the error line
    bool logTimeout;           // a time-out logs the error line
    Decode decode;
    const VSIPCommand* command;
};

// One bit of the state word and the result it gives; BUSY means "remember and ask again".
struct StateRule {
    uint16_t mask;
    VSIPRes::E result;
};

// The first rule whose bits the state has; false when none matches.
inline bool MatchState(uint16_t state, const StateRule* rules, size_t count, VSIPRes::E& result) {
    for (size_t i = 0; i < count; ++i) {
        if ((state & rules[i].mask) != 0) {
            result = rules[i].result;
            return true;
        }
    }
    return false;
}

}  // namespace Inner
}  // namespace VSIPSDK
}  // namespace VelmoraFramework
