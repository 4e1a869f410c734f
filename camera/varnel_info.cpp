#include <string>

#include "error_lines.h"
#include "http_client.h"
#include "varnel.h"
#include "xml_parser.h"

namespace Ptz {

int Varnel::get_info(std::string path) {
  const std::string url = "http://" + ip_ + ":80" + path;
  std::string answer;
  if (!http_client_->get(url, credentials_, answer)) {
    detail::print_get_failure("get_info");
    return 1;
  }
  if (!xml_parser_->parse(answer)) {
    detail::print_parse_failure("get_info", answer);
    return 2;
  }
  // Nothing uses the activation state yet; the result does not depend on it.
  (void)xml_parser_->get_text("ActivateStatus", "Activated");
  return 0;
}

}  // namespace Ptz
