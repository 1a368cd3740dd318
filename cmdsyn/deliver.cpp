// The deliver syntax: -str[eam] -to -tar[get] with arguments, -q[uery] or
// -qal[l] for a query mode; operands are not asked for.
#include "cmdsyn_internal.h"

namespace cmdsyn {

int32_t parse_deliver(const char *args, stg_area_t area, deliver_args *rec, const ParseSetup &setup) {
    if (!rec) return kSyntaxError;
    clp_hdl_t *hdl = begin_parse(args, area, rec, kDeliverCode, setup.table);
    if (!hdl) return kSyntaxError;
    return run_option_loop(hdl, [&](int32_t flag, bool *missing) {
        switch (flag) {
            case kFlagStream: take_argument(hdl, &rec->stream, missing); return true;
            case kFlagTo: take_argument(hdl, &rec->to, missing); return true;
            case kFlagTarget: take_argument(hdl, &rec->target, missing); return true;
            case kFlagQuery: rec->query = 9; return true;
            case kFlagQall: rec->query = 11; return true;
            default: return false;
        }
    });
}

}  // namespace cmdsyn

extern "C" int32_t cmdsyn_deliver(const char *args, stg_area_t area, deliver_args *rec) {
    return cmdsyn::parse_deliver(args, area, rec, {cmdsyn::deliver_options, cmdsyn::area_allocator()});
}
