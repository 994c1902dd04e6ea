check %n/fight.vesk %n/misfit.vesk %n/stranger.vesk %n/quiet.vesk %n/sealed.vesk
