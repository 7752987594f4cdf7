/*
 * Tests activation through CoCreateInstance: a registration file maps a CLSID to a module path,
 * SetClassRegistration points the runtime at it, and each call needs an apartment entered with
 * CoInitialize. The fixture rewrites that file per test, and the cases check the status returned
 * when class, module, interface or context do not fit.
 */
#include "com/activation.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "com/apartment.h"
#include "com/com_ref.h"
#include "tests/com/test_module.h"

namespace {

namespace fs = std::filesystem;

// Each test enters an apartment and points the runtime at its own registration.
class Activation : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(CoInitialize(), S_OK);
    // The process id in the name keeps test processes apart from each other's registration files.
    folder_ = fs::temp_directory_path() / ("qel-activation-" + std::to_string(::getpid()));
    fs::create_directories(folder_);
    Register(CLSID_TestThing, QEL_TEST_MODULE);
  }
  void TearDown() override {
    CoUninitialize();
    fs::remove_all(folder_);
  }

  // Rewrites classes.conf with one line per call, so only the last class registered is known, and
  // names the file to the runtime again.
  void Register(const CLSID& clsid, const std::string& module) {
    const fs::path file = folder_ / "classes.conf";
    std::ofstream(file) << "# test classes\n" << clsid.ToString() << " " << module << "\n";
    SetClassRegistration(file);
  }

  fs::path folder_;
};

TEST_F(Activation, CreatesAnObjectOfARegisteredModule) {
  ComRef<ITestThing> thing;
  ASSERT_EQ(CoCreateInstance(CLSID_TestThing, nullptr, CLSCTX_INPROC_SERVER, ITestThing::kIid, thing.PutVoid()), S_OK);
  EXPECT_EQ(thing->Answer(), 42);
}

// A relative module path counts from the registration file's folder: the copy exists only in
// folder_. Context 5 holds the in-process server bit (1) along with the local server bit (4).
TEST_F(Activation, ModulePathCountsFromTheRegistrationFolder) {
  fs::copy_file(QEL_TEST_MODULE, folder_ / "copied-module.so");
  Register(CLSID_TestThing, "copied-module.so");
  ComRef<IUnknown> thing;
  EXPECT_EQ(CoCreateInstance(CLSID_TestThing, nullptr, 5, IID_IUnknown, thing.PutVoid()), S_OK);
}

TEST_F(Activation, FailuresGiveTheirStatus) {
  static const auto kUnknownClass = "{DEADBEEF-0000-4000-8000-000000000000}"_guid;
  struct Case {
    const char* what;
    CLSID clsid;
    bool with_outer;
    unsigned context;
    HRESULT expected;
  } cases[] = {
      {"unregistered class", kUnknownClass, false, 3, REGDB_E_CLASSNOTREG},
      {"outer object", CLSID_TestThing, true, 1, CLASS_E_NOAGGREGATION},
      {"local server only", CLSID_TestThing, false, CLSCTX_LOCAL_SERVER, REGDB_E_CLASSNOTREG},
      {"handler only", CLSID_TestThing, false, CLSCTX_INPROC_HANDLER, REGDB_E_CLASSNOTREG},
  };
  // A live object of the class serves as the outer for the aggregation case.
  ComRef<IUnknown> outer;
  ASSERT_EQ(CoCreateInstance(CLSID_TestThing, nullptr, 1, IID_IUnknown, outer.PutVoid()), S_OK);
  // Only an in-process server is registered, so a context without that bit finds no class.
  for (const Case& c : cases) {
    // Starting non-null shows that each failure writes null to `out`.
    void* out = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(CoCreateInstance(c.clsid, c.with_outer ? outer.Get() : nullptr, c.context, IID_IUnknown, &out),
              c.expected)
        << c.what;
    EXPECT_EQ(out, nullptr) << c.what;
  }
}

TEST_F(Activation, UnregisteredClassIs80040154) {
  EXPECT_EQ(static_cast<std::uint32_t>(REGDB_E_CLASSNOTREG), 0x80040154u);
  // A registration file that does not exist leaves every class unregistered.
  SetClassRegistration(folder_ / "no-such-registration.conf");
  ComRef<IUnknown> thing;
  EXPECT_EQ(CoCreateInstance(CLSID_TestThing, nullptr, 1, IID_IUnknown, thing.PutVoid()), REGDB_E_CLASSNOTREG);
}

TEST_F(Activation, MissingModuleFileIsReported) {
  Register(CLSID_TestThing, (folder_ / "gone.so").string());
  ComRef<IUnknown> thing;
  // A registered but absent module gives a status of its own, not REGDB_E_CLASSNOTREG.
  EXPECT_EQ(static_cast<std::uint32_t>(CoCreateInstance(CLSID_TestThing, nullptr, 1, IID_IUnknown, thing.PutVoid())),
            0x800401F8u);
}

TEST_F(Activation, UnofferedInterfaceIsNoInterface) {
  ComRef<IClassFactory> wrong;
  EXPECT_EQ(CoCreateInstance(CLSID_TestThing, nullptr, 1, IID_IClassFactory, wrong.PutVoid()), E_NOINTERFACE);
}

TEST_F(Activation, BuiltInClassNeedsNoRegistration) {
  static const auto kBuiltIn = "{0C0FFEE0-0000-4000-8000-000000000001}"_guid;
  // The factory is called with the requested IID; it forwards to the registered test class, so the
  // built-in class needs no line in classes.conf.
  RegisterBuiltInClass(
      kBuiltIn, [](const IID& iid, void** out) { return CoCreateInstance(CLSID_TestThing, nullptr, 1, iid, out); });
  ComRef<ITestThing> thing;
  ASSERT_EQ(CoCreateInstance(kBuiltIn, nullptr, 3, ITestThing::kIid, thing.PutVoid()), S_OK);
  EXPECT_EQ(thing->Answer(), 42);
}

TEST(Apartment, ActivationOutsideAnApartmentFails) {
  ComRef<IUnknown> thing;
  EXPECT_EQ(CoCreateInstance(CLSID_TestThing, nullptr, 1, IID_IUnknown, thing.PutVoid()), CO_E_NOTINITIALIZED);
}

TEST(Apartment, EntriesNestPerThread) {
  EXPECT_EQ(CoInitialize(), S_OK);
  // The second entry returns S_FALSE, and the apartment stays entered until as many CoUninitialize
  // calls have been made.
  EXPECT_EQ(CoInitialize(), S_FALSE);
  CoUninitialize();
  EXPECT_TRUE(IsApartmentEntered());
  CoUninitialize();
  EXPECT_FALSE(IsApartmentEntered());
  CoUninitialize();  // one too many does nothing
  EXPECT_EQ(CoInitialize(), S_OK);
  CoUninitialize();
}

}  // namespace
