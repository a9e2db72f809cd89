// The IPOPT back-end: options from the OPTTUNE file or the defaults, one
// solve of a fresh NLPsolver, one result line.

#include "Optimization/Optimizers/IpoptBackend.h"

#include <iomanip>
#include <string>

#include "Common/Logger.h"
#include "Optimization/Optimizers/BackendReport.h"
#include "Optimization/Settings/FileExists.h"
#include "Optimization/Optimizers/NLPsolver.h"
#include "Optimization/Optimizers/OptimizerBackends.h"
#include "Optimization/Settings/OptimizationSettings.h"

// Solves one nonlinear problem with IPOPT and reports the outcome in the log. The options come
// either from the user's file or from the defaults set here out of the optimisation settings; they
// are put on the application before Initialize(), and the solve follows. During the solve IPOPT
// calls back into the NLPsolver object, which runs the simulations.
void setIpoptDefaultOptions(const Ipopt::SmartPtr<Ipopt::IpoptApplication>& application)
{
    const OptimizationSettings& s = OptimizationSettings::instance();
    const Ipopt::SmartPtr<Ipopt::OptionsList> options = application->Options();
    options->SetIntegerValue("print_level", 5);
    options->SetStringValue("print_options_documentation", "no");
    options->SetStringValue("output_file", s.printFileName);
    options->SetIntegerValue("file_print_level", 5);
    options->SetNumericValue("tol", s.optimalityTolerance);
    // The acceptable limits are 100 times looser than the strict ones: a tolerance of 1e-6 gives
    // 1e-4 here. IPOPT may stop at this level after acceptable_iter successive iterations that
    // meet it.
    options->SetNumericValue("acceptable_tol", 100.0 * s.optimalityTolerance);
    options->SetIntegerValue("max_iter", s.maxIterations);
    options->SetIntegerValue("acceptable_iter", 4);
    options->SetNumericValue("constr_viol_tol", s.constraintTolerance);
    options->SetNumericValue("acceptable_constr_viol_tol", 100.0 * s.constraintTolerance);
    options->SetNumericValue("dual_inf_tol", s.dualTolerance);
    options->SetNumericValue("compl_inf_tol", s.dualTolerance);
    options->SetNumericValue("acceptable_compl_inf_tol", 100.0 * s.dualTolerance);
    options->SetNumericValue("acceptable_dual_inf_tol", 100.0 * s.dualTolerance);
    options->SetNumericValue("acceptable_obj_change_tol", s.objectiveChangeTolerance);
    // Makes IPOPT ask NLPsolver::get_scaling_parameters for the objective factor, whose negative
    // sign turns a production optimisation into a maximisation. With another method that sign
    // would be lost.
    options->SetStringValue("nlp_scaling_method", "user-scaling");
    // Needed because NLPsolver::eval_h supplies no second derivatives; IPOPT builds its Hessian
    // approximation from gradients.
    options->SetStringValue("hessian_approximation", "limited-memory");
    options->SetIntegerValue("limited_memory_max_history", s.memoryHistory);
    options->SetStringValue("derivative_test", "none");
    options->SetNumericValue("derivative_test_perturbation", s.perturbationMin);
    options->SetNumericValue("derivative_test_tol", s.testTolerance);
}

Ipopt::ApplicationReturnStatus solveWithIpopt(const Ipopt::SmartPtr<Ipopt::TNLP>& nlp)
{
    const OptimizationSettings& s = OptimizationSettings::instance();
    Logger& logger = Logger::instance();
    Ipopt::SmartPtr<Ipopt::IpoptApplication> application = IpoptApplicationFactory();
    const std::string optionsFile = s.optimizerOptionsFile;
    if (fileExists(optionsFile)) {
        application->Options()->SetStringValue("output_file", s.printFileName);
        // Initialize() reads the file named here, so the name has to be set before that call.
        application->Options()->SetStringValue("option_file_name", optionsFile);
    } else {
        logger.channel(1) << "Couldn't open file: " << optionsFile << "\n" << "Using default options for IPOPT\n";
        setIpoptDefaultOptions(application);
    }
    if (application->Initialize() != Ipopt::Solve_Succeeded)
        logger.channel(logger.getMessageFileLevel(), logger.getMessageScreenLevel())
            << "\n\nError: failure during initialization!\n";
    const Ipopt::ApplicationReturnStatus status = application->OptimizeTNLP(nlp);
    // Only Solve_Succeeded prints the SOLVED line. A stop at the acceptable level or at the
    // iteration limit prints FAILED, while the returned status still tells these cases apart.
    logger.channel(logger.getMessageFileLevel(), logger.getMessageScreenLevel())
        << (status == Ipopt::Solve_Succeeded ? "\n\n*** The problem SOLVED!\n" : "\n\n*** The problem FAILED!\n")
        << std::flush;
    return status;
}

void optimizeWithIpopt(const BackendContext& context, Objectives& objectives)
{
    Logger& logger = Logger::instance();
    logger.channel(0) << "\n";
    backend_report::equalsLine();
    logger.channel(0) << "       Optimizing using IPOPT ...  \n";
    backend_report::equalsLine();

    // The smart pointer holds the reference that keeps the problem object alive during the solve
    // and deletes it on return; the controller, objectives and problem are only borrowed.
    Ipopt::SmartPtr<Ipopt::TNLP> nlp = new NLPsolver(context.controller, &objectives, context.problem);
    solveWithIpopt(nlp);
}
