// Which scheme an address typed without one gets. Pure: no traffic.
#include <gtest/gtest.h>

#include "api/address.h"

namespace kivrel::api {
namespace {

TEST(Address, SchemeByHost) {
  struct Case {
    const char* typed;
    const char* want;
  };
  const Case cases[] = {
      // Loopback and private hosts: plain HTTP.
      {"127.0.0.1:28921", "http://127.0.0.1:28921"},
      {"127.255.0.9", "http://127.255.0.9"},
      {"localhost:8080/tarnwick", "http://localhost:8080/tarnwick"},
      {"LocalHost.", "http://LocalHost."},
      {"app.localhost", "http://app.localhost"},
      {"10.1.2.3:80", "http://10.1.2.3:80"},
      {"172.16.0.1", "http://172.16.0.1"},
      {"172.31.255.255", "http://172.31.255.255"},
      {"192.168.1.20:8000", "http://192.168.1.20:8000"},
      {"169.254.10.10", "http://169.254.10.10"},
      {"[::1]:8080", "http://[::1]:8080"},
      {"::1", "http://::1"},
      {"[fd12:3456::1]", "http://[fd12:3456::1]"},
      {"[fc00::]:80", "http://[fc00::]:80"},
      {"[fe80::1%25eth0]:80", "http://[fe80::1%25eth0]:80"},
      {"[::ffff:192.168.0.1]", "http://[::ffff:192.168.0.1]"},
      {"user@10.0.0.5/x", "http://user@10.0.0.5/x"},
      {"  192.168.0.2 ", "http://192.168.0.2"},
      // Everything else: HTTPS.
      {"docs.example.com", "https://docs.example.com"},
      {"example.com:8443/api", "https://example.com:8443/api"},
      {"172.32.0.1", "https://172.32.0.1"},
      {"172.15.255.255", "https://172.15.255.255"},
      {"192.169.0.1", "https://192.169.0.1"},
      {"8.8.8.8", "https://8.8.8.8"},
      {"11.0.0.1", "https://11.0.0.1"},
      {"127.0.0.1.example.com", "https://127.0.0.1.example.com"},
      {"localhost.example.com", "https://localhost.example.com"},
      {"10.0.0.256", "https://10.0.0.256"},
      {"[2001:db8::1]", "https://[2001:db8::1]"},
      {"[fec0::1]", "https://[fec0::1]"},
      {"[::2]", "https://[::2]"},
      {"127.0.0.1@example.com", "https://127.0.0.1@example.com"},
      // A scheme already given is kept, whatever the host.
      {"http://example.com", "http://example.com"},
      {"https://127.0.0.1:9", "https://127.0.0.1:9"},
      {"HTTPS://10.0.0.1", "HTTPS://10.0.0.1"},
      {"ftp://example.com", "ftp://example.com"},
      {"", ""},
  };
  // The input is quoted in the failure message so the whitespace cases stay visible.
  for (const auto& k : cases) EXPECT_EQ(WithDefaultScheme(k.typed), k.want) << "'" << k.typed << "'";
}

TEST(Address, PlainHttpToAnotherHostTravelsInTheClear) {
  struct Case {
    const char* url;
    bool clear;
  };
  const Case cases[] = {
      {"http://docs.example", true},
      {"HTTP://docs.example:8080/api", true},
      {"http://192.168.1.5", true},
      {"http://127.0.0.1.example.com", true},
      {"http://localhost@docs.example/", true},
      {"http://[2001:db8::1]:80", true},
      {"http://1270.0.0.1", true},
      {"http://128.0.0.1", true},
      {"https://docs.example", false},
      {"http://127.0.0.1:8080", false},
      {"http://127.5.6.7/", false},
      {"http://localhost:3000", false},
      {"http://LOCALHOST", false},
      {"http://user:pw@localhost/x", false},
      {"http://[::1]:9000", false},
      {"http://[::ffff:127.0.0.1]", false},
      {"", false},
      {"docs.example", true},
      {"localhost:8080", false},
      {"ftp://docs.example", false},
  };
  for (const auto& c : cases) EXPECT_EQ(TravelsInTheClear(c.url), c.clear) << c.url;
}

}  // namespace
}  // namespace kivrel::api
