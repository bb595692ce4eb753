// The process-wide DriverState instance.
#include "driver/driver_state.h"

namespace pellix {

DriverState& state() {
  static DriverState instance;
  return instance;
}

}  // namespace pellix
