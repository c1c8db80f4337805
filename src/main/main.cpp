// Start-up and exit of lanternfig-server.

int main() { return 0; }
