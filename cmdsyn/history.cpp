// The history syntax: flags, two mutual-exclusion groups, type options that
// choose the selector kind of the operands, -vob standing in for the
// operands, and the conversion of typed operands into object selectors.
#include "cmdsyn_internal.h"
#include "veyracmdsyn.h"
#include "veyratbs.h"

namespace cmdsyn {

namespace {

// Selector kind for plain pathnames, and for the vob argument of -vob
// standing in for the operands.
constexpr int32_t kPlainKind = 0;
constexpr int32_t kVobKind = 1;

// The selector kind a type option chooses, or kPlainKind when flag is not
// a type option.
int32_t selector_kind_of(int32_t flag) {
    switch (flag) {
        case kFlagHlink: return 10;
        case kFlagPool: return 12;
        case kFlagEltype: return 13;
        case kFlagBrtype: return 14;
        case kFlagAttype: return 15;
        case kFlagHltype: return 16;
        case kFlagTrtype: return 17;
        case kFlagRpttype: return 18;
        case kFlagLbtype: return 20;
        case kFlagVreplica: return 24;
        case kFlagActype: return 27;
        case kFlagSttype: return 29;
        default: return kPlainKind;
    }
}

// The flag word an option sets, or null when flag is not a plain flag.
int32_t *flag_word_of(history_args *rec, int32_t flag) {
    switch (flag) {
        case kFlagAll: return &rec->all;
        case kFlagAvobs: return &rec->avobs;
        case kFlagNco: return &rec->nco;
        case kFlagDirectory: return &rec->directory;
        case kFlagHelp: return &rec->help;
        case kFlagLocal: return &rec->local;
        case kFlagMinor: return &rec->minor;
        case kFlagPname: return &rec->pname;
        case kFlagRecurse: return &rec->recurse;
        default: return nullptr;
    }
}

}  // namespace

int32_t parse_history(const char *args, stg_area_t area, history_args *rec, int32_t *kind_out,
                      const ParseSetup &setup) {
    int32_t unused_kind = 0;
    if (!kind_out) kind_out = &unused_kind;
    int32_t kind = kPlainKind;
    char *vob = nullptr;
    // Most returns hand the selector kind reached so far to the caller.
    auto finish = [&](int32_t result) {
        *kind_out = kind;
        return result;
    };

    if (!rec) return finish(kSyntaxError);
    clp_hdl_t *hdl = begin_parse(args, area, rec, kHistoryCode, setup.table);
    if (!hdl) return finish(kSyntaxError);

    const int32_t options = run_option_loop(hdl, [&](int32_t flag, bool *missing) {
        if (const int32_t chosen = selector_kind_of(flag); chosen != kPlainKind) {
            kind = chosen;
            return true;
        }
        if (int32_t *word = flag_word_of(rec, flag)) {
            *word = 1;
            return true;
        }
        switch (flag) {
            case kFlagNopreferences: return true;  // accepted, nothing recorded
            case kFlagBranch: take_argument(hdl, &rec->branch, missing); return true;
            case kFlagUser: take_argument(hdl, &rec->user, missing); return true;
            case kFlagVob: take_argument(hdl, &vob, missing); return true;
            default: return false;
        }
    });
    if (options != 0) return finish(options);

    // -avo[bs] names every vob itself and admits no operand.
    if (rec->avobs) {
        char *surplus = nullptr;
        if (clp_get_next_arg(hdl, &surplus) == 0 && surplus) {
            const char *text = _tbs_cmsg_tbs_msg_table_adr(99, surplus);
            if (text) imsg_print(6, text);
            return finish(kSyntaxError);
        }
    }

    OperandArray operands = start_operands(&rec->argv, &rec->argc, area, setup.allocator);
    if (kind == kPlainKind) {
        if (collect_operands(hdl, &operands, Operands::zero_or_more) != 0) return finish(kSyntaxError);
        if (vob && rec->argc > 0) return finish(kSyntaxError);
        if (vob) kind = kVobKind;
    } else if (collect_operands(hdl, &operands, Operands::one_or_more) != 0) {
        return finish(kSyntaxError);
    }

    // -pna[me] works on pathnames only; this rejection leaves *kind_out alone.
    if (rec->pname && kind != kPlainKind) return kSyntaxError;
    if (kind == kPlainKind) return finish(0);
    if (kind == kVobKind && !append_operand(&operands, vob)) return finish(kSyntaxError);

    // A failing conversion passes its own code back and leaves *kind_out alone.
    const int converted = cmdsyn_argv_to_objsels(kind, vob, rec->argv, rec->argc, area);
    if (converted != 0) return converted;
    return finish(0);
}

}  // namespace cmdsyn

extern "C" int32_t cmdsyn_history(const char *args, stg_area_t area, history_args *rec, int32_t *kind) {
    return cmdsyn::parse_history(args, area, rec, kind, {cmdsyn::history_options, cmdsyn::area_allocator()});
}
