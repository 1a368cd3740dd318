// Where the service's pipe lives for the calling user and who may use it,
// worked out alike by the service (which creates the pipe) and the bridge
// (which connects to it), with the outside libraries the two ends share,
// and handed to the platform ready.
#pragma once

#include <string>

#include "pipe.h"

struct ServiceEndpoint {
    std::string pipe_name;  // the service pipe name: base name + login name
    std::string address;    // where the platform finds it (POSIX: the socket in the temporary directory)
};

// The endpoint of the pipe base_name for the user sysutl_myloginname names,
// with tmpdir the user's temporary directory as fileutl_get_tmpdir gives it.
ServiceEndpoint service_endpoint(const std::string &base_name, const std::string &tmpdir);

// The owner-only access of the pipe, from nt_owner_security_attributes with
// the full file access mask: on Windows the security attributes every
// instance is created with, on POSIX the socket's mode and the user's uid.
// The Windows attributes live until the calling thread's next call of the
// library, so a server asks anew for every instance it creates. False when
// the library cannot supply them.
bool owner_access_policy(platform::AccessPolicy *policy);

// What a client of the pipe checks its server against: the user's own uid
// where the platform checks the server's credentials (socket files, the
// same as owner_access_policy there); nothing where the pipe's DACL alone
// keeps other users out, so a client does not build security attributes
// it would never use. False when the library cannot supply the uid.
bool client_access_policy(platform::AccessPolicy *policy);
