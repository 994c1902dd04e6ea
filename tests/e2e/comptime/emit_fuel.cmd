check --vesk-fuel 400000 %f
