tokens a.vesk --vesk-fuel
