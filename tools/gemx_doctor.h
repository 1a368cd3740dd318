// gemx doctor: one look at everything that makes calls work, in order,
// each check saying what it found and, when it does not hold, what to do:
// the installation (its programs and libraries present, loadable and of
// this version), the private folder, what lies at the paths the service
// and the calls meet on, the service and its helper, the last start that
// failed, the helper's start limit, and the log. It changes nothing on
// disk and starts nothing (the one thing it may make, as every call and
// `gemx status` does, is the private folder, when it has gone).
#pragma once

#include <string>
#include <vector>

namespace gemx {

struct DoctorCheck {
    std::string name;   // what was checked: "programs", "private folder"...
    bool ok = true;     // whether it holds
    std::string found;  // what it found, in words
    std::string fix;    // when it does not hold: what to do
};

// Every check, in order, of the product tree whose bin folder is bin and
// of the calling user's place.
std::vector<DoctorCheck> run_doctor(const std::string &bin);

// The mark a product file carries ("KESTRIN-GEMX-PRODUCT-MARK <version>",
// cmake/product_mark.cpp.in): true with the version in *version when the
// file's bytes hold one.
bool product_mark_of(const std::string &bytes, std::string *version);

}  // namespace gemx
