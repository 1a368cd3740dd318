// The verdict: what a process is to an installation, by the one rule of
// service_verdict.h, from evidence asked for as the rule needs it.
#include "service_verdict.h"

#include <cstddef>
#include <string>

#include "kestrin_version.h"
#include "veyraks.h"

namespace rendezvous {

namespace {

const int kPathBuffer = 1024;

// Whether image is program, compared in the form images are reported in:
// first against the form kept from before, and once more against a
// freshly resolved one before a mismatch is believed.
bool is_program(Evidence &evidence, const std::string &image, const std::string &program) {
    // The first pass compares with the kept form and the second resolves the program path again,
    // so a form that went stale after a link changed costs one extra resolve, and only when the
    // kept form does not match.
    for (const bool fresh : {false, true}) {
        std::string form;
        // A failed or empty resolve counts as no match for that pass, not as an error, so the loop
        // goes on to the fresh form.
        if (evidence.comparable(program, fresh, &form).ok() && !form.empty() && same_image_path(image, form)) {
            return true;
        }
    }
    return false;
}

// The moment a program file was put in place, for comparing two: both
// birth times where both are known, else both modification times.
bool placed_later(const platform::FileTimes &a, const platform::FileTimes &b) {
    // Birth times decide only when both are positive; a zero on either side falls back to
    // modification times for both, so the two files are always compared by the same clock.
    if (a.born > 0 && b.born > 0) return a.born > b.born;
    return a.modified > b.modified;
}

// Which of two installations serves the place they share: the one whose
// service runs other (its installation's program) or self.
platform::Status rank(Evidence &evidence, const Installation &self, const std::string &other, Standing *standing) {
    std::string theirs_version;
    // An empty or unreadable version on either side skips the version step and leaves the decision
    // to file times.
    if (evidence.version(&theirs_version).ok() && !theirs_version.empty() && !self.version.empty()) {
        // For example, theirs "1.3" against ours "1.2.9" gives 1, so the other installation
        // outranks us.
        const int order = compare_versions(theirs_version, self.version);
        if (order != 0) {
            *standing = order > 0 ? Standing::outranks_us : Standing::outranked;
            return platform::Status();
        }
    }
    // Reached when the versions are equal or either one is unknown.
    platform::FileTimes mine;
    const platform::Status looked = evidence.file_times(self.program, &mine);
    if (!looked.ok()) {
        // The code and OS error are kept and the message names which file failed; *standing is not
        // touched on this path.
        return platform::Status(looked.code(), looked.os_error(),
                                "this installation's program cannot be looked at: " + looked.message());
    }
    platform::FileTimes theirs;
    const platform::Status found = evidence.file_times(other, &theirs);
    if (!found.ok()) {
        return platform::Status(
            found.code(), found.os_error(),
            "another installation's program cannot be looked at (removed, or being upgraded): " + found.message());
    }
    *standing = placed_later(mine, theirs) ? Standing::outranked : Standing::outranks_us;
    return platform::Status();
}

// The leading number of a version part, and where its rest begins.
unsigned long leading_number(const std::string &part, std::size_t *rest) {
    unsigned long n = 0;
    std::size_t i = 0;
    // Digits stop being taken once n reaches 100000000, which keeps n below 10^9; any digits left
    // over become part of the rest and are compared as text. For example, "2rc1" gives 2 with its
    // rest starting at index 1.
    while (i < part.size() && part[i] >= '0' && part[i] <= '9' && n < 100000000UL) {
        n = n * 10 + static_cast<unsigned long>(part[i] - '0');
        ++i;
    }
    *rest = i;
    return n;
}

}  // namespace

std::string service_exe_suffix() {
    std::string suffix;
    suffix += platform::kPathSeparator;
    suffix += "bin";
    suffix += platform::kPathSeparator;
    suffix += "gemx_pkl_service";
    suffix += platform::kExeSuffix;
    return suffix;
}

std::string service_exe_path() {
    char buffer[kPathBuffer] = {0};
    const char *dir = ks_product_dir(buffer, 0);
    // A null product directory leaves only the suffix, a path that starts with a separator.
    return std::string(dir ? dir : "") + service_exe_suffix();
}

// With no separator, npos + 1 wraps to 0 and the whole path is returned.
std::string file_name_of(const std::string &path) { return path.substr(path.find_last_of("/\\") + 1); }

// Only A to Z are folded, so equal lengths are required and no locale is consulted.
bool same_image_path(const std::string &a, const std::string &b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]);
        unsigned char y = static_cast<unsigned char>(b[i]);
        if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

Installation this_installation() { return Installation{service_exe_path(), KESTRIN_VERSION}; }

int compare_versions(const std::string &a, const std::string &b) {
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < a.size() || j < b.size()) {
        // A version with fewer parts meets empty parts, which lead with 0: "1.2" and "1.2.0"
        // compare equal, while "1.2.10" against "1.2.9" decides on 10 over 9.
        const std::size_t a_end = a.find('.', i) == std::string::npos ? a.size() : a.find('.', i);
        const std::size_t b_end = b.find('.', j) == std::string::npos ? b.size() : b.find('.', j);
        const std::string x = i < a.size() ? a.substr(i, a_end - i) : std::string();
        const std::string y = j < b.size() ? b.substr(j, b_end - j) : std::string();
        std::size_t x_rest = 0;
        std::size_t y_rest = 0;
        const unsigned long xn = leading_number(x, &x_rest);
        const unsigned long yn = leading_number(y, &y_rest);
        if (xn != yn) return xn < yn ? -1 : 1;
        // Only the text after the leading number is compared here, so "1.2rc" orders after "1.2"
        // because "rc" is longer than the empty rest.
        const int text = x.compare(x_rest, std::string::npos, y, y_rest, std::string::npos);
        if (text != 0) return text < 0 ? -1 : 1;
        // Past the last part, end + 1 steps beyond the size, which ends the loop for that side.
        i = a_end + 1;
        j = b_end + 1;
    }
    return 0;
}

// Only outranked and not_ours leave our calls to go elsewhere.
bool serves_our_calls(Standing standing) { return runs_our_program(standing) || standing == Standing::outranks_us; }

bool runs_our_program(Standing standing) {
    return standing == Standing::current || standing == Standing::handing_over || standing == Standing::this_program;
}

const char *describe(Standing standing) {
    switch (standing) {
        case Standing::current: return "this installation's program";
        case Standing::handing_over:
            return "an older program of this installation, handing over to the one now in place";
        case Standing::this_program: return "this installation's program";
        case Standing::outranks_us: return "another installation's program, which serves this one's calls too";
        case Standing::outranked:
            return "another installation's program, which this installation's service takes over from";
        case Standing::not_ours: return "no service of this user's installations";
    }
    // Reached only for a value outside the enumeration.
    return "unknown";
}

platform::Status judge(Evidence &evidence, const Installation &self, Standing *standing) {
    // Only a definite no ends the verdict here; unknown goes on to the image.
    if (evidence.serves_this_place() == Known::no) {
        *standing = Standing::not_ours;
        return platform::Status();
    }
    platform::ProcessImage image;
    const platform::Status looked = evidence.image(&image);
    if (!looked.ok()) {
        // An ended process, an invalid id, or one this user cannot see is none of ours, with an ok
        // status; any other failure means the verdict cannot tell.
        switch (looked.code()) {
            case platform::Errc::not_found:
            case platform::Errc::invalid:
            case platform::Errc::access_denied: *standing = Standing::not_ours; return platform::Status();
            default:
                return platform::Status(looked.code(), looked.os_error(),
                                        "its program cannot be looked at: " + looked.message());
        }
    }
    if (is_program(evidence, image.path, self.program)) {
        switch (image.file) {
            case platform::ProcessImage::File::at_path: *standing = Standing::current; return platform::Status();
            case platform::ProcessImage::File::gone_from_path:
                *standing = Standing::handing_over;
                return platform::Status();
            // When the image cannot tell whether its file still lies at the path, runs_file_at is
            // asked instead.
            case platform::ProcessImage::File::unknown: break;
        }
        bool same = false;
        // If runs_file_at cannot answer, for example on a quick look, the result is this_program
        // and the status is still ok.
        if (evidence.runs_file_at(self.program, &same).ok()) {
            *standing = same ? Standing::current : Standing::handing_over;
        } else {
            *standing = Standing::this_program;
        }
        return platform::Status();
    }
    // Started from this installation's program path, it runs what lay there
    // then, whatever lies there now: an older program handing over.
    std::string started;
    const bool start_known = evidence.start_path(&started).ok();
    if (start_known && same_image_path(started, self.program)) {
        *standing = Standing::handing_over;
        return platform::Status();
    }
    const std::string ours = file_name_of(self.program);
    // The match here is by file name only. The start path is tried first, so rank compares against
    // the file at the path the process was started from.
    if (start_known && same_image_path(file_name_of(started), ours)) return rank(evidence, self, started, standing);
    if (same_image_path(file_name_of(image.path), ours)) return rank(evidence, self, image.path, standing);
    *standing = Standing::not_ours;
    return platform::Status();
}

}  // namespace rendezvous
