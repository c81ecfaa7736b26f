// Placeholder until the virtual BMS lands.
int main() { return 0; }
