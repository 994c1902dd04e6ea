ast control_flow.vesk
