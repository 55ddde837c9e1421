#pragma once

#include <string>
#include <vector>

namespace varediz::sim {

// A throwaway certification authority and one server certificate it signed, valid for a day.
struct TestPki {
    std::string ca_pem;
    std::string cert_pem;  // the server certificate
    std::string key_pem;   // its private key
};

// `names` go into the subject alternative names: entries that parse as IP addresses as IP
// entries, the others as DNS names.
TestPki make_test_pki(const std::vector<std::string>& names);

}  // namespace varediz::sim
