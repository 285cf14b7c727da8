// The launcher's entry function: the whole sequence of both roles.
#pragma once

int run_launcher();
