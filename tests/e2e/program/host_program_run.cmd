run host_program/game/scripting.vesk
