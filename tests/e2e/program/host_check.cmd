check %n/spawn.vesk %n/again.vesk %n/lost.vesk %n/unhosted.vesk %n/broken.vesk
