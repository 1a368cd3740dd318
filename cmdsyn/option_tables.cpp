// The option tables of the five syntaxes. Flag values come from one code
// space (option_flags.h): an option has the same value in every table that
// holds it.
#include <string_view>

#include "cmdsyn_internal.h"

namespace cmdsyn {

namespace {

constexpr clp_option_t kStartGroup{CLP_START_MUTEX, CLP_FLAG_START_MUTEX, 0};
constexpr clp_option_t kEndGroup{CLP_END_MUTEX, CLP_FLAG_END_MUTEX, 0};
constexpr clp_option_t kEnd{nullptr, CLP_FLAG_END, 0};

}  // namespace

constexpr clp_option_t deliver_options[] = {
    {"-str[eam]", kFlagStream, 0},
    {"-to", kFlagTo, 0},
    {"-tar[get]", kFlagTarget, 0},
    kStartGroup,
    {"-q[uery]", kFlagQuery, 0},
    {"-qal[l]", kFlagQall, 0},
    kEndGroup,
    kEnd,
};

constexpr clp_option_t rebase_options[] = {
    {"-vie[w]", kFlagView, 0},
    {"-str[eam]", kFlagStream, 0},
    kStartGroup,
    {"-q[uery]", kFlagQuery, 0},
    {"-qal[l]", kFlagQall, 0},
    kEndGroup,
    kEnd,
};

constexpr clp_option_t update_options[] = {
    kEnd,
};

constexpr clp_option_t vtree_options[] = {
    {"-a[ll]", kFlagAll, 0},
    {"-nme[rge]", kFlagNmerge, 0},
    {"-nco", kFlagNco, 0},
    kEnd,
};

constexpr clp_option_t history_options[] = {
    kStartGroup,
    {"-r[ecurse]", kFlagRecurse, 0},
    {"-d[irectory]", kFlagDirectory, 0},
    {"-a[ll]", kFlagAll, 0},
    {"-nop[references]", kFlagNopreferences, 0},
    {"-avo[bs]", kFlagAvobs, 0},
    {"-local", kFlagLocal, 0},
    {"-elt[ype]", kFlagEltype, 0},
    {"-att[ype]", kFlagAttype, 0},
    {"-hlt[ype]", kFlagHltype, 0},
    {"-lbt[ype]", kFlagLbtype, 0},
    {"-brt[ype]", kFlagBrtype, 0},
    {"-trt[ype]", kFlagTrtype, 0},
    {"-act[ype]", kFlagActype, 0},
    {"-stt[ype]", kFlagSttype, 0},
    {"-rptt[ype]", kFlagRpttype, 0},
    {"-poo[l]", kFlagPool, 0},
    {"-hli[nk]", kFlagHlink, 0},
    {"-vre[plica]", kFlagVreplica, 0},
    kEndGroup,
    {"-h[elp]", kFlagHelp, 0},
    {"-min[or]", kFlagMinor, 0},
    {"-nco", kFlagNco, 0},
    {"-use[r]", kFlagUser, 0},
    kStartGroup,
    {"-bra[nch]", kFlagBranch, 0},
    {"-vob", kFlagVob, 0},
    kEndGroup,
    {"-pna[me]", kFlagPname, 0},
    kEnd,
};

namespace {

// True when the tables together keep to one code space: across all of
// them, two options have the same flag value exactly when they have the same
// spec. An entry written with a neighbour's flag name would otherwise reach
// the neighbour's case in the parser without any run-time report.
constexpr bool one_code_space() {
    constexpr const clp_option_t *tables[] = {deliver_options, rebase_options, update_options, vtree_options,
                                              history_options};
    for (const clp_option_t *a : tables) {
        for (const clp_option_t *x = a; x->spec; ++x) {
            for (const clp_option_t *b : tables) {
                for (const clp_option_t *y = b; y->spec; ++y) {
                    if (x->flag < 0 || y->flag < 0) continue;  // group markers
                    if ((std::string_view(x->spec) == y->spec) != (x->flag == y->flag)) return false;
                }
            }
        }
    }
    return true;
}

static_assert(one_code_space(), "two options share a flag value, or one option has two values");

}  // namespace

}  // namespace cmdsyn
