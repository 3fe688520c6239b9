/*
 * Carries out operator commands on the simulated detectors and words the answers for the line log.
 * CarryOut handles help by itself, picks the detectors a command names, brings each up to the
 * present and lets Apply make the change. Apply answers with a short confirmation, or with the
 * full DetectorState text when there is nothing to change.
 */
#include "sim/bus_commands.h"

#include "sim/number_text.h"

namespace olvenor::sim {

namespace {

std::string Percent(double value)
{
    return NumberText(value) + " % НКПР";
}

// What the command did to one detector.
std::string Apply(Detector& detector, const ControlCommand& command)
{
    // Most settings belong to the sensor model, while faults are set on the detector itself.
    SensorModel& sensor = detector.sensor();
    switch (command.kind) {
    case CommandKind::Gas:
        sensor.setGas(command.value);
        return "газ " + Percent(command.value);
    case CommandKind::Air:
        sensor.setGas(0.0);
        return "чистый воздух (газ 0)";
    case CommandKind::Concentration:
        sensor.setConcentration(command.value);
        return "газ и датчик сразу " + Percent(command.value);
    case CommandKind::T90:
        sensor.setT90(command.value);
        return "t90 " + NumberText(command.value) + " с";
    case CommandKind::Sensitivity:
        sensor.setSensitivity(command.value);
        return "чувствительность " + NumberText(command.value, 4);
    case CommandKind::ZeroOffset:
        sensor.setZeroOffset(command.value);
        return "смещение нуля " + NumberText(command.value, 4);
    case CommandKind::Noise:
        sensor.setNoise(command.value);
        return "шум " + NumberText(command.value, 4);
    case CommandKind::Fault:
        detector.setFault(command.fault, command.on);
        return "неисправность " + std::string(FaultName(command.fault)) +
               (command.on ? " включена" : " выключена");
    // Neither changes the detector, so both leave the switch for the state text. Help does not get
    // this far from CarryOut, which answers it before choosing detectors.
    case CommandKind::State:
    case CommandKind::Help:
        break;
    }
    return DetectorState(detector);
}

} // namespace

CommandOutcome CarryOut(DetectorBus& bus, const ControlCommand& command, Moment now)
{
    CommandOutcome outcome;
    if (command.kind == CommandKind::Help) {
        // Cuts the help into one log line per text line. Without a further line feed, substr takes
        // all that remains and the loop ends; a line feed at the very end adds no empty line.
        std::string_view help = ControlCommandHelp();
        while (!help.empty()) {
            const auto end = help.find('\n');
            outcome.lines.emplace_back(help.substr(0, end));
            help = end == std::string_view::npos ? std::string_view{} : help.substr(end + 1);
        }
        outcome.done = true;
        return outcome;
    }

    // Detectors sharing an address are all picked, and a command without an address picks the
    // whole line.
    std::vector<std::size_t> named;
    for (std::size_t i = 0; i < bus.size(); ++i)
        if (!command.address || bus.detector(i).address() == *command.address)
            named.push_back(i);
    // Returns with done still false, before any detector has been advanced or changed.
    if (named.empty()) {
        outcome.lines.push_back("ошибка: датчика с адресом " + std::to_string(*command.address) +
                                " на линии нет");
        return outcome;
    }
    // A lone detector's answers stay short; on a bus each names its detector. State always does.
    const bool name = bus.size() > 1 && command.kind != CommandKind::State;
    for (std::size_t i : named) {
        Detector& detector = bus.detector(i);
        // Advancing comes before the command, so a new value counts from now and not from the
        // detector's last update, and a state answer shows current figures.
        detector.advanceTo(now);
        const std::string who = name ? "датчик " + std::to_string(detector.address()) + ": " : "";
        outcome.lines.push_back(who + Apply(detector, command));
    }
    outcome.done = true;
    return outcome;
}

// Always starts with the address, so CarryOut adds no name of its own to it. A t90 that differs
// from the set one and a zero drift other than 0 are mentioned only when present.
std::string DetectorState(const Detector& detector)
{
    const SensorModel& sensor = detector.sensor();
    std::string state = "адрес " + std::to_string(detector.address()) + ": газ " +
                        Percent(sensor.gas()) + ", сенсор " + NumberText(sensor.sensorValue()) +
                        ", показание " + NumberText(detector.reading()) + ", статус " +
                        std::to_string(detector.statusBits()) + "; t90 " +
                        NumberText(sensor.t90()) + " с";
    if (sensor.effectiveT90() != sensor.t90())
        state += " (медленный: " + NumberText(sensor.effectiveT90()) + " с)";
    state += "; чувствительность " + NumberText(sensor.sensitivity(), 4);
    if (sensor.drift() != 0.0)
        state += ", дрейф нуля " + NumberText(sensor.drift(), 4);
    state += "; калибровка: коэффициент " + NumberText(sensor.gain(), 4) + " (допустимо " +
             NumberText(sensor.gainLow()) + ".." + NumberText(sensor.gainHigh()) +
             "), смещение нуля " + NumberText(sensor.zeroOffset(), 4) + "; шум " +
             NumberText(sensor.noise(), 4) + "; пороги " + NumberText(detector.threshold1()) +
             " и " + NumberText(detector.threshold2()) +
             "; неисправности: " + FaultList(detector.faults());
    return state;
}

} // namespace olvenor::sim
