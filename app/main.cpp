// The app's entry point: composition root that wires the engine to the subsystems.
#include <iostream>
#include <memory>

#include "engine/core/log_sinks.h"

int main() {
    platform::SetLogSink(std::make_shared<engine::core::StderrLogSink>());
    platform::LogInfo("Orbisnap starting");
    std::cout << "Orbisnap: engine core ready\n";
    return 0;
}
