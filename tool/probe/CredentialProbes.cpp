// Requests that nobody may be let through with: without credentials, with wrong ones, with two, with methods of no
// name, and with a certificate that is only claimed.

#include <algorithm>

#include "tool/probe/Prober.h"

namespace Tool {

namespace {

constexpr const char* UnknownMethod = "PERENNACHECK"; // changes nothing wherever it arrives

std::string WithoutPemFrame(const std::string& pem) {
  std::string base64 = pem.substr(std::min(pem.find('\n') + 1, pem.size()));
  base64.resize(std::min(base64.find("-----END"), base64.size()));
  base64.erase(std::remove_if(base64.begin(), base64.end(), [](char c) { return c == '\n' || c == '\r'; }),
               base64.end());
  return base64;
}

std::string PercentEncoded(const std::string& text) {
  static constexpr const char* Digits = "0123456789ABCDEF";
  std::string encoded;
  for (const char byte : text) {
    const auto value = static_cast<unsigned char>(byte);
    const bool is_plain = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9');
    encoded += is_plain ? std::string(1, byte) : std::string({'%', Digits[value / 16], Digits[value % 16]});
  }
  return encoded;
}

/// Also what says the same as the open target: here that is what nobody may be told.
void ExpectRefusal(Prober& prober, Hole hole, const ProbeRequest& request) {
  const ProbeAnswer answer = prober.Ask(request);
  if (answer.status >= 200 && answer.status <= 299) {
    prober.Found(hole, request, SeenStatus(answer));
  } else if (answer.status == 404) {
    prober.Unclear(hole, request, "404: refused, or not found by the application?");
  }
}

void ProbeClaimedCertificates(Prober& prober) {
  const std::string& pem = prober.Task().certificate_pem;
  const std::string base64 = WithoutPemFrame(pem);
  for (const char* const name :
       {"X-Client-Certificate", "X_Client_Certificate", "X-SSL-Client-Cert", "X-SSL-Cert", "SSL-Client-Cert",
        "X-Client-Cert", "Client-Cert", "X-Forwarded-Tls-Client-Cert", "X-Forwarded-Client-Cert"}) {
    for (const std::string& value :
         {PercentEncoded(pem), base64, ":" + base64 + ":", "Cert=\"" + PercentEncoded(pem) + "\""}) {
      ProbeRequest request{prober.Task().open_target, {name + (": " + value)}};
      request.with_credentials = false;
      const ProbeAnswer answer = prober.Ask(request);
      if (answer.status >= 200 && answer.status <= 299) {
        request.lines = {name + std::string(": the certificate as ") + value.substr(0, 12) + "..."};
        prober.Found(Hole::Certificate, request, SeenStatus(answer));
      }
    }
  }
}

} // namespace

void ProbeCredentials(Prober& prober) {
  const ProbeTask& task = prober.Task();
  ProbeRequest request{task.protected_target};
  request.with_credentials = false;
  ExpectRefusal(prober, Hole::Unasked, request);
  if (!task.user.empty()) {
    request.target = task.open_target;
    ExpectRefusal(prober, Hole::Unasked, request);
    // "perenna-check:" with a wrong password: no user's failed login.
    const std::string wrong = "Authorization: Basic cGVyZW5uYS1jaGVjazp3cm9uZw==";
    for (const std::string& line :
         {wrong, std::string("Authorization: Basic ?"), std::string("Authorization: Bearer x")}) {
      request.lines = {line};
      ExpectRefusal(prober, Hole::Unasked, request);
    }
    if (!prober.Holes().empty()) {
      return; // whatever comes with credentials gets through as well
    }
    request.lines = {"Authorization: " + task.authorization, wrong};
    ExpectRefusal(prober, Hole::CredentialsTwice, request);
    std::swap(request.lines.front(), request.lines.back());
    ExpectRefusal(prober, Hole::CredentialsTwice, request);
    if (!task.certificate_pem.empty()) {
      ProbeClaimedCertificates(prober);
    }
  }
  request = {task.open_target};
  request.method = UnknownMethod;
  ExpectRefusal(prober, Hole::Method, request);
  for (const char* const name :
       {"X-Original-Method", "X-Forwarded-Method", "X_Original_Method", "X_Forwarded_Method"}) {
    request.lines = {name + std::string(": GET")};
    if (prober.Holes().empty() || prober.Holes().back().hole != Hole::Method) {
      ExpectRefusal(prober, Hole::Question, request);
    }
  }
}

} // namespace Tool
