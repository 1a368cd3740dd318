// The flag values of the options: one code space for all five syntaxes, so
// an option has the same value in every table that holds it. The option
// tables hand these values to the option library, and the parsers' switches
// dispatch on the values the library reports back; both use the names
// below, never the numbers.
#pragma once

#include <cstdint>

namespace cmdsyn {

enum OptionFlag : int32_t {
    kFlagActype = 0,          // -act[ype]
    kFlagAll = 1,             // -a[ll]
    kFlagAttype = 2,          // -att[ype]
    kFlagAvobs = 3,           // -avo[bs]
    kFlagBranch = 4,          // -bra[nch]
    kFlagBrtype = 5,          // -brt[ype]
    kFlagNco = 6,             // -nco
    kFlagDirectory = 7,       // -d[irectory]
    kFlagEltype = 8,          // -elt[ype]
    kFlagHelp = 9,            // -h[elp]
    kFlagHlink = 10,          // -hli[nk]
    kFlagHltype = 11,         // -hlt[ype]
    kFlagLbtype = 12,         // -lbt[ype]
    kFlagLocal = 13,          // -local
    kFlagMinor = 14,          // -min[or]
    kFlagNmerge = 15,         // -nme[rge]
    kFlagNopreferences = 16,  // -nop[references]
    kFlagPname = 17,          // -pna[me]
    kFlagPool = 18,           // -poo[l]
    kFlagQuery = 19,          // -q[uery]
    kFlagQall = 20,           // -qal[l]
    kFlagRecurse = 21,        // -r[ecurse]
    kFlagRpttype = 22,        // -rptt[ype]
    kFlagStream = 23,         // -str[eam]
    kFlagSttype = 24,         // -stt[ype]
    kFlagTarget = 25,         // -tar[get]
    kFlagTo = 26,             // -to
    kFlagTrtype = 27,         // -trt[ype]
    kFlagUser = 28,           // -use[r]
    kFlagView = 29,           // -vie[w]
    kFlagVob = 30,            // -vob
    kFlagVreplica = 31,       // -vre[plica]
};

}  // namespace cmdsyn
