// The entry into the sensors: one snapshot from every source in named, skippable steps under time
// bounds, the batteries, the sensor environment, one fresh CPU temperature for the live feed, and the
// sensors self-test.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "foundation/json.h"
#include "sensors/snapshot.h"
#include "sensors/wmi.h"

namespace sensors {

// LibreHardwareMonitor's data through its script when `useLhm` and available, else HWiNFO's or a bare
// CPU, then the driverless sources merged on a worker bounded by 30000 ms. The ASUS interface takes
// one session at a time in the process: the merge, the environment probe and the live feed each wait
// at most 3 s for it and go on without it. `rawLhmJson` is the
// script's output when the snapshot is exactly LibreHardwareMonitor's data, else empty. True when
// LibreHardwareMonitor gave the base or the snapshot holds a sensor.
bool Collect(bool useLhm, Snapshot& out, std::string& rawLhmJson);
// True when the battery job reached WMI within 8000 ms; only then is `out` replaced.
bool Batteries(std::vector<Battery>& out);
// The "sensor_env" object; false, writing nothing, when its script failed.
bool Env(JsonWriter& writer);
// One fresh CPU temperature from "oem", "hwinfo" or "asus"; false for any other source.
bool LiveCpuTemp(const std::string& source, double& celsius);
// The processor's name from the registry, trimmed; "CPU" when there is none.
std::string readCpuName();

// The step "sensors.lhm_wmi": the script's snapshot into `local` with `found` and the raw text set,
// or `local` emptied.
void readLhmWmi(Snapshot& local, bool& found, std::string& rawLhmJson);
// The driverless steps in order on `snapshot`; `work` learns whether any added data.
void mergeDriverless(Snapshot& snapshot, Work& work, bool lhmFound);

// The ASUS interface opener of the merge, the sensor environment and the live feed (asusHwOpen unless
// a test puts its own). Set before any of them runs.
void useAsusOpener(std::function<bool(AsusHw&)> open);
// The merge worker's bound (30000 ms; 0 restores it), so a test of a hanging merge need not wait it out.
void useMergeBound(uint32_t boundMs);
uint32_t mergeBoundMs();

// The sensors self-test: "" when every case passes, else the first failing case's text.
std::string SelfTest();
// A driverless source for the self-test: clears `asked` when shown "cpu" covered or "gpu" not covered.
Partial fixtureAsusCpu(bool& asked, const Covered& covered);

}  // namespace sensors
