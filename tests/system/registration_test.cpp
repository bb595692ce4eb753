// System tests of Tolm refusing the driver's registration: the operator is told
// why, the driver deregisters and ends cleanly, and a receive-only device tells Tolm
// its mode on the way out.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "harness/driver_test.h"

namespace pellix::systest {
namespace {

struct Refusal {
  const char* name;
  LRESULT answer;   // Tolm's answer to 2184
  const char* box;  // the error box's text; null: the driver ends without a box
};

void PrintTo(const Refusal& refusal, std::ostream* out) { *out << refusal.name; }

class RegistrationRefused : public DriverTest, public ::testing::WithParamInterface<Refusal> {};

TEST_P(RegistrationRefused, ExplainsDeregistersOnceAndEndsWithItsCode) {
  tolm->setOptions({.registerAnswer = GetParam().answer});
  startDriver();
  ASSERT_TRUE(tolm->waitForMessage(MSG_TOLM_REGISTER));
  if (GetParam().box) {
    EXPECT_EQ(dismissErrorBox(), GetParam().box);
  }
  // Fails naming the box when one holds the driver up.
  EXPECT_EQ(waitForExitCode(), static_cast<DWORD>(EXIT_REGISTRATION_REFUSED));
  const auto deregistrations = tolm->messages(MSG_TOLM_DEREGISTER);
  ASSERT_EQ(deregistrations.size(), 1u) << describe(tolm->messages());
  EXPECT_EQ(deregistrations[0].wParam, reinterpret_cast<WPARAM>(driverWindowSeenByTolm()));
  EXPECT_EQ(deregistrations[0].lParam, 0);
}

INSTANTIATE_TEST_SUITE_P(
    , RegistrationRefused,
    ::testing::Values(Refusal{"InvalidId", TOLM_REGISTER_INVALID_ID,
                              "Request refused - ID supplied is invalid"},
                      Refusal{"AlreadyRegistered", TOLM_REGISTER_ALREADY_REGISTERED,
                              "Request refused - A driver has already registered this Id"},
                      Refusal{"NotInDriverMode", TOLM_REGISTER_NOT_DRIVER_MODE,
                              "Request refused - Tolm has not been enabled in Driver Mode"},
                      Refusal{"UnknownAnswer", 7, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

using ReceiveOnlyDeviceRefused = DriverTest;

TEST_F(ReceiveOnlyDeviceRefused, SetsTolmsModeAfterDeregistering) {
  prepareIni({{"Device", "StartupMode", "RXONLY"}});
  tolm->setOptions({.registerAnswer = TOLM_REGISTER_ALREADY_REGISTERED});
  startDriver();
  EXPECT_TRUE(dismissErrorBox());
  EXPECT_EQ(waitForExitCode(), static_cast<DWORD>(EXIT_REGISTRATION_REFUSED));
  std::vector<TolmMessage> closing;
  for (const auto& m : tolm->messages())
    if (m.message == MSG_TOLM_DEREGISTER || m.message == MSG_TOLM_SET_MODE) closing.push_back(m);
  ASSERT_EQ(numbers(closing), (std::vector<UINT>{MSG_TOLM_DEREGISTER, MSG_TOLM_SET_MODE}))
      << describe(tolm->messages());
  EXPECT_EQ(closing[1].wParam, 1u);  // receive only
  EXPECT_EQ(closing[1].lParam, DEVICE);
}

}  // namespace
}  // namespace pellix::systest
