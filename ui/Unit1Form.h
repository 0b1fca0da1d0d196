/*
 * Shares constant descriptions of a form and three controls between translation units.
 */
#pragma once

#include "forms/Form.h"

namespace unit1 {

// Without extern, a namespace-scope const would have internal linkage.
extern const forms::TFormDescription kForm1;
extern const forms::TControlDescription kButton1;
extern const forms::TControlDescription kMemo1;
extern const forms::TControlDescription kEdit1;

}  // namespace unit1
