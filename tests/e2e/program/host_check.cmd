check %n/spawn.vesk %n/again.vesk %n/panel.vesk %n/lost.vesk %n/unhosted.vesk %n/mistyped.vesk %n/broken.vesk
