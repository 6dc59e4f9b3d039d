/*
 * Keeps one constant table of image plans, built on the first call and shared by reference, whose
 * rows fill the ImagePlan fields in declaration order.
 */
#include "tools/image_gen/carried_plans.h"

namespace qj::imagegen {

const std::array<ImagePlan, 3>& CarriedPlans() {
  static const std::array<ImagePlan, 3> plans = {{
      {"DATA1(M)", "data1_m.bin", 0, 0x020000, 0xA0000, "316F83", "316F83", 0x2878, 1015849, 190, 0x316F83},
      {"DATA2(T)", "data2_t.bin", 1, 0x0F0000, 0x40000, "318D81", "318D81", 0xBF3E, 409606, 140, 0x318D81},
      {"DATA3(F)", "data3_f.bin", 3, 0x170000, 0x40000, "317B31", "B31", 0x5EBC, 368406, 142, 0x317B31},
  }};
  return plans;
}

}  // namespace qj::imagegen
