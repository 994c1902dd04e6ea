float-mod linux mods.tac
