/*
 * Turns API outcomes into ApiError values and Dutch texts: check_status maps an HTTP status to a
 * body or an error kind, network_error flattens a transport failure, and read_checked_body ties
 * these to a reply after utf8_lossy has cleaned its bytes.
 */
#include "vark/api_error.hpp"

#include <string_view>

namespace vark {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

}  // namespace

std::string api_error_message(const ApiError& error) {
  switch (error.kind()) {
    case ApiErrorKind::NotLoggedIn:
      return "niet ingelogd \xE2\x80\x94 geen token in de keychain";
    case ApiErrorKind::InvalidToken:
      return "ongeldig of verlopen token";
    case ApiErrorKind::InvalidCredentials:
      return "ongeldige inloggegevens";
    case ApiErrorKind::Refused:
      return "geweigerd: " + error.text();
    case ApiErrorKind::TooManyAttempts:
      return "te veel pogingen \xE2\x80\x94 even wachten en opnieuw proberen";
    case ApiErrorKind::Validation:
      return "validatiefout: " + error.text();
    case ApiErrorKind::Network:
      return "netwerkfout: " + error.text();
    case ApiErrorKind::UnexpectedResponse:
      return "onverwachte API-respons (" + std::to_string(error.status()) + "): " + error.text();
    case ApiErrorKind::Keychain:
      return "keychain-fout: " + error.text();
  }
  return {};
}

ApiResult<std::string> check_status(std::uint16_t status, std::string body) {
  // Any 2xx passes the body through; 401 and 403 mean a bad token; 425, 429 and 502 to 504 become
  // network errors; any other status, e.g. 404 or 500, becomes unexpected_response with the body.
  if (status >= 200 && status <= 299) return body;
  switch (status) {
    case 401:
    case 403:
      return make_err(ApiError::invalid_token());
    case 422:
      return make_err(ApiError::validation(std::move(body)));
    case 425:
      return make_err(
          ApiError::network("server verwerkt nog een eerdere poging \xE2\x80\x94 opnieuw proberen"));
    case 429:
      return make_err(ApiError::network("te veel verzoeken \xE2\x80\x94 later opnieuw proberen"));
    case 502:
    case 503:
    case 504:
      return make_err(ApiError::network("server tijdelijk niet bereikbaar (" + std::to_string(status) + ")"));
    default:
      return make_err(ApiError::unexpected_response(status, std::move(body)));
  }
}

ApiError network_error(http::TransportFailure failure) {
  // Joins the description and each cause in order, each cause preceded by the separator.
  std::string text = std::move(failure.description);
  for (const std::string& cause : failure.causes) {
    text += " \xE2\x86\x92 ";
    text += cause;
  }
  return ApiError::network(std::move(text));
}

ApiResult<std::string> read_checked_body(http::Reply reply) {
  const std::uint16_t status = reply.status;
  // A cut body is dropped rather than cleaned, so errors built from it carry an empty text.
  std::string body = reply.body_complete ? utf8_lossy(reply.body) : std::string();
  return check_status(status, std::move(body));
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    const unsigned char c = s[i];
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    std::size_t need = 0;
    unsigned char lo = 0x80;
    unsigned char hi = 0xBF;
    // C0, C1, F5 and above, and bare continuation bytes 80 to BF cannot start a sequence; each
    // such byte becomes one replacement.
    if (c >= 0xC2 && c <= 0xDF) {
      need = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      need = 2;
      // Narrowed second-byte ranges reject overlong forms (E0, F0), surrogates (ED) and values
      // past U+10FFFF (F4); e.g. ED A0 fails at A0.
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      need = 3;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      out += kReplacement;
      ++i;
      continue;
    }
    // Consume the longest valid prefix (maximal subpart); one U+FFFD for it
    // when the sequence is cut short.
    std::size_t j = i + 1;
    std::size_t got = 0;
    while (got < need && j < n) {
      const unsigned char b = s[j];
      const unsigned char l = got == 0 ? lo : 0x80;
      const unsigned char h = got == 0 ? hi : 0xBF;
      if (b < l || b > h) break;
      ++j;
      ++got;
    }
    if (got == need) {
      out.append(bytes.substr(i, j - i));
    } else {
      out += kReplacement;
    }
    // i moves past only consumed bytes, so the byte that broke a sequence is read again as a lead;
    // e.g. E2 41 gives one replacement, then A.
    i = j;
  }
  return out;
}

}  // namespace vark
