#pragma once
// The IPOPT back-end of the optimisation driver: its default option set and
// the solve (OptimizationDriver::optimizeWithIpopt).

#include "IpIpoptApplication.hpp"

// Sets, in this order on the application's options list: print_level 5,
// print_options_documentation "no", output_file (the print file),
// file_print_level 5, tol and acceptable_tol (100 x) from the optimality
// tolerance, max_iter (the iteration budget), acceptable_iter 4,
// constr_viol_tol and acceptable_constr_viol_tol (100 x), dual_inf_tol,
// compl_inf_tol, acceptable_compl_inf_tol and acceptable_dual_inf_tol (100 x
// the dual tolerance), acceptable_obj_change_tol, nlp_scaling_method
// "user-scaling", hessian_approximation "limited-memory",
// limited_memory_max_history, derivative_test "none",
// derivative_test_perturbation and derivative_test_tol (OPTCHCK).
void setIpoptDefaultOptions(const Ipopt::SmartPtr<Ipopt::IpoptApplication>& application);

// Options from the OPTTUNE options file when it exists (then only
// "output_file" and "option_file_name" are set here), else the defaults
// above; initialisation, the solve of `problem`, and the result line
// ("*** The problem SOLVED!" for status 0, else "*** The problem FAILED!").
// Returns IPOPT's status.
Ipopt::ApplicationReturnStatus solveWithIpopt(const Ipopt::SmartPtr<Ipopt::TNLP>& problem);
