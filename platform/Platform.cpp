// The platform layer: Linux stand-ins for the facilities the application expects.
