#pragma once
// Kinds of optimisation controls: the codes the OPTPARS reader stores in the
// settings (controlKinds, propertyControlKind) and that every control record
// carries (ControlParameter::kind).  The integer values are the OPTPARS kind
// codes; nothing else defines them.

enum ControlKind : int {
    kControlWBHP = 0,  // bottom-hole pressure target
    kControlCWIN = 1,  // well index of one perforation
    kControlWOPR = 2,  // oil production rate target
    kControlWWPR = 3,  // water production rate target
    kControlWGPR = 4,  // gas production rate target
    kControlWGIR = 5,  // injection rate target (gas injection word)
    kControlWWIR = 6,  // injection rate target (water injection word)
    kControlPERM = 7,  // permeability multiplier of one cell
    kControlTRAN = 8,  // transmissibility multiplier of one connection
    kControlWLPR = 9,  // liquid rate: accepted by the input, refused by the set-up
};
