#include "app/zevirevo.h"

#include "framework/text_utils.h"

void ModellApplication::init(DiagnosticsLog& log, int argumentCount, char** argumentVector, int argumentIndex) {
    this->log = &log;
    try {
        Construct(argumentCount, argumentVector, argumentIndex);
    } catch (int code) {
        log << "FATAL: exceptions in ModellApplication::init() caught!" << "[end-entry]";
        throw;
    }
}

void ModellApplication::Construct(int argumentCount, char** argumentVector, int argumentIndex) {
    DiagnosticsLog& log = *this->log;
    log << "file " << "zevirevo.cpp" << ", compiled at " << __DATE__ << ", " << __TIME__ << "[end-entry]";
    if (argumentCount <= 1) {
        log << "FATAL: \nusage: pluvovcz <1.cntrl-file> [<2.cntrl-file> ... [n.cntrl-file]]" << "[end-entry]";
        throw 2;
    }
    const std::string name = argumentVector[argumentIndex];
    if (name.size() > kMaxFileNameLength) {
        log << "FATAL: control file name longer than 1200 characters: " << name << "[end-entry]";
        throw 17;
    }
    controlFileName_ = name;
    // The settings module and the sub-models are not part of this build yet:
    // refuse the control file rather than pretend a run took place.
    log << "FATAL: control file " << controlFileName_
        << ": this build of pluvovcz cannot run a model yet (settings module missing)" << "[end-entry]";
    throw 3;
}

int ModellApplication::run() {
    try {
        return ctrlCState;
    } catch (int) {
        *log << "FATAL: Exception in Modellapplication::run() caught!" << "[end-entry]";
        throw;
    }
}

void ModellApplication::ClearMemory() {
    try {
        *log << "reached end of simulation sucessfully" << "[end-entry]";
    } catch (int) {
        *log << "FATAL: Exception in Modellapplication::ClearMemory() caught!" << "[end-entry]";
        throw;
    }
}
