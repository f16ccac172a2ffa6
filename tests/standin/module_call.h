// One call of the module linked into a test, as the host makes it, with the
// rules of a call checked on the record of host calls.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "standin.h"

namespace standin {

struct CallResult {
  std::vector<mxArray*> outputs;  // the max(nlhs, 1) slots, null where nothing was stored
  std::optional<HostError> error;
  std::string printed;
  std::vector<std::string> broken_rules;  // empty when the call kept every rule
  bool asked_host_for_more;  // any host call besides print and error
};

// Inputs past nrhs are poison arrays, and the output vector has guard slots
// past max(nlhs, 1): touching either breaks a rule.
CallResult callModule(int nlhs, const std::vector<mxArray*>& inputs);

}  // namespace standin
