run -O0 imported_component_calls/main.vesk
