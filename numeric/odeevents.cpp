// The event integrator behind ode45 and ode23: the same Runge-Kutta step as
// the plain integrator, plus state and time events, event actions and the
// past solution, written in the language and compiled in the running engine.
//
// It is compiled on first use rather than stored as bytecode because compiled
// calls reach natives by their global number, and those numbers follow the
// host's table order; compiling after the tables are installed binds it to
// the table in force. A loaded engine state replaces the function store, so
// the function is looked up, and compiled again when missing, on every call.
#include <cstdio>
#include <cstring>

#include "engine/builtinsupport.h"
#include "numeric/nativeargs.h"
#include "numeric/numeric.h"

namespace {

// No source text can declare or call a name that starts with '!', so no user
// function can take the integrator's place.
constexpr char kNamePrefix[] = "!odeevents";

// The integrator's name with a digest of the native tables in force: a state
// loaded from a host with other tables brings a copy whose native numbers
// mean other natives, and that copy must not be the one called here. The
// digest reads each library's size and its first record's name, which stay
// the same from one run of a host to the next.
void IntegratorName(EngineContext* ctx, char (&name)[kMaxFunctionName + 1]) {
  // The %08x pads the digest to eight hex digits, so a digest of 0x1a2b gives
  // "!odeevents00001a2b", and each set of tables has its own name.
  std::snprintf(name, sizeof name, "%s%08x", kNamePrefix, NativeTablesDigest(ctx));
}

// Entered with the tableau (nA, nD, expo, refine, c, b, e, A, BI) followed by
// the caller's inputs fun, tspan, y0, opts, p1, ... and the caller's output
// count. A(r, c) is the weight of stage r in stage c + 1; BI holds the
// dense-output coefficients stage by stage.
constexpr char kSource[] =
    R"rvl(function varargout = odeevents(nA, nD, expo, refineDefault, c, b, e, A, BI, fun, tspan, y0, opts, varargin)
t0 = tspan(1);
tend = tspan(2);
% A decreasing interval runs backwards: steps carry the sign way.
way = 1;
if tend < t0
  way = -1;
end
span = abs(tend - t0);
RelTol = 1e-3; AbsTol = 1e-6; NormControl = false; Stats = false; Past = false;
MinStep = 1e-6 * span; MaxStep = 0.1 * span; InitialStep = 1e-5 * span; Refine = refineDefault;
Events = []; EventTime = []; OnEvent = []; OutputFcn = []; PreArg = {};
% A field the structure lacks, or an empty one, keeps the default.
try, v = opts.RelTol; if ~isempty(v), RelTol = v; end, catch, end
try, v = opts.AbsTol; if ~isempty(v), AbsTol = v; end, catch, end
try, v = opts.NormControl; if ~isempty(v), NormControl = v; end, catch, end
try, v = opts.Stats; if ~isempty(v), Stats = v; end, catch, end
try, v = opts.Past; if ~isempty(v), Past = v; end, catch, end
try, v = opts.MinStep; if ~isempty(v), MinStep = v; end, catch, end
try, v = opts.MaxStep; if ~isempty(v), MaxStep = v; end, catch, end
try, v = opts.InitialStep; if ~isempty(v), InitialStep = v; end, catch, end
try, v = opts.Refine; if ~isempty(v), Refine = v; end, catch, end
try, Events = opts.Events; catch, end
try, EventTime = opts.EventTime; catch, end
try, OnEvent = opts.OnEvent; catch, end
try, OutputFcn = opts.OutputFcn; catch, end
try, PreArg = opts.PreArg; catch, end
RelTol = max(RelTol, 2^-52);
AbsTol = max(AbsTol, 2^-52);
% The floors shrink with an interval shorter than 1: tend is reached at every scale.
scale = min(1, span);
MinStep = max(MinStep, 2^-52 * scale);
Refine = max(round(Refine), 1);
hasFun = ~(isnumeric(fun) && isempty(fun));
hasEvents = ~(isnumeric(Events) && isempty(Events));
hasTimes = ~(isnumeric(EventTime) && isempty(EventTime));
timeFun = hasTimes && ~isnumeric(EventTime);
hasOnEvent = ~(isnumeric(OnEvent) && isempty(OnEvent));
hasOut = ~(isnumeric(OutputFcn) && isempty(OutputFcn));
if ~hasFun && ~hasEvents
  MaxStep = 1e9;
  InitialStep = 1e9;
else
  MaxStep = max(MaxStep, MinStep);
  InitialStep = max(InitialStep, MinStep);
end
if hasTimes && ~timeFun
  MaxStep = min(MaxStep, min(EventTime(:, 1)));
  if size(EventTime, 2) == 1
    EventTime = [EventTime, zeros(size(EventTime, 1), 1)];
  end
end
% The past solution rides along after T and Y, so the function must take two
% more inputs for it then.
outMarks = false;
if hasOut
  k = nargin(OutputFcn);
  outMarks = k < 0 || k > numel(PreArg) + 2 + 2 * Past;
end
past = {};
if Past
  past = {[], []};
end
if outMarks
  feval(OutputFcn, PreArg{:}, [], [], past{:}, 'init');
end
n = numel(y0);
nEval = 0;
if hasFun
  f = feval(fun, PreArg{:}, t0, y0, past{:}, varargin{:});
  nEval = 1;
  if ~isnumeric(f)
    error('RVO:wrongType', 'ODE state derivative is not numeric');
  end
  if isempty(f)
    f = zeros(0, 1);
  elseif size(f, 2) ~= 1 || ndims(f) > 2
    error('RVO:badSize', 'ODE state derivative is not a column vector');
  end
  nI = numel(f);
  if nI > n
    error('RVO:badSize', 'ODE state derivative is longer than the state');
  end
else
  nI = 0;
  Refine = 1;
end
nZ = n - nI;
zz = zeros(nZ, 1);
K = zeros(nI, nA + 2);
if nI > 0
  K(:, 1) = f;
end
record = nargout ~= 0 || Past;
% The solution's first m rows are in use; the rest is room that doubles when
% full, since growing by each step's rows would copy the solution every step.
m = 0;
tout = zeros(0, 1);
yout = zeros(0, n);
if record
  m = 1;
  tout = zeros(64, 1);
  yout = zeros(64, n);
  tout(1) = t0;
  yout(1, :) = y0.';
end
if Past
  past = {tout(1:m), yout(1:m, :)};
end
teOut = [];
yeOut = [];
ieOut = [];
w = AbsTol / RelTol;
nOk = 0;
nFail = 0;
t = t0;
y = y0;
h = way * InitialStep;
if way * (t + h - tend) > 0
  h = tend - t;
end
evPrev = [];
tPrev = t;
done = way * t >= way * tend - 10 * 2^-52 * max(abs(t), abs(tend));
terminated = false;
stalled = false;
while ~done
  % Time events: the earliest in (t, t + h] shortens the step to end on it.
  evFlag = false;
  ie = 0;
  te = t + h;
  if hasTimes
    if timeFun
      nt = feval(EventTime, PreArg{:}, t, y, varargin{:});
      if ~isnumeric(nt)
        error('RVO:wrongType', 'ODE EventTime result is not numeric');
      end
      if ~isempty(nt) && (size(nt, 2) ~= 1 || ndims(nt) > 2)
        error('RVO:badSize', 'ODE EventTime result is not a column vector');
      end
    else
      period = EventTime(:, 1);
      first = EventTime(:, 2);
      nt = first;
      % The next multiple of the period counted from the first time, not
      % from t: stepping from event to event would let rounding drift
      % (0.1 + 0.1 + ... misses 1), and a t just past a multiple must not
      % fire it again.
      for r = 1:numel(nt)
        if first(r) <= t
          k = floor((t - first(r)) / period(r)) + 1;
          nt(r) = first(r) + k * period(r);
          if nt(r) - t < period(r) * 2^-20
            nt(r) = first(r) + (k + 1) * period(r);
          end
        end
      end
    end
    % A step that ends at tend takes the events at tend, whatever the
    % rounding of t + h.
    limit = t + h;
    if abs(tend - limit) <= 10 * 2^-52 * max(abs(limit), abs(tend))
      limit = max(limit, tend);
    end
    for r = 1:numel(nt)
      if nt(r) > t && nt(r) <= limit && (~evFlag || nt(r) < te)
        te = nt(r);
        ie = -r;
        evFlag = true;
      end
    end
    if evFlag
      h = te - t;
    end
  end
  if nI > 0
    % The stages, then the derivative at the new point, which the next
    % step takes as its first stage.
    for i = 1:nA + 1
      if i <= nA
        ti = t + c(i) * h;
        yi = y + [h * (K(:, 1:i) * A(1:i, i)); zz];
      else
        ti = t + h;
        ynew = y + [h * (K(:, 1:i) * b(:)); zz];
        yi = ynew;
      end
      f = feval(fun, PreArg{:}, ti, yi, past{:}, varargin{:});
      if ~isnumeric(f)
        error('RVO:wrongType', 'ODE state derivative is not numeric');
      end
      if size(f, 2) ~= 1 || ndims(f) > 2
        error('RVO:badSize', 'ODE state derivative is not a column vector');
      end
      if numel(f) ~= nI
        error('RVO:incompSize', 'ODE state derivative has not always the same length');
      end
      K(:, i + 1) = f;
    end
    nEval = nEval + nA + 1;
    d = K * e(:);
    if NormControl
      err = abs(h) * sqrt(sum(abs(d) .^ 2)) / max(sqrt(sum(abs(ynew(1:nI)) .^ 2)), w);
    else
      ratio = abs(d) * abs(h) ./ max(abs(ynew(1:nI)), w);
      % NaN wins, so that a step through it is never accepted.
      if any(isnan(ratio))
        err = NaN;
      else
        err = max(ratio);
      end
    end
  else
    ynew = y;
    err = 0;
  end
  accepted = err < RelTol;
  if accepted && hasEvents
    [ev, term, dir] = feval(Events, PreArg{:}, t + h, ynew, varargin{:});
    if ndims(ev) ~= ndims(term) || ndims(ev) ~= ndims(dir) || any(size(ev) ~= size(term)) || any(size(ev) ~= size(dir))
      error('RVO:incompSize', 'ODE Events function result sizes are incompatible');
    end
    if ~isnumeric(ev) || ~islogical(term) || ~isnumeric(dir)
      error('RVO:badType', 'ODE Events function result has bad type');
    end
    ev = ev(:);
    term = term(:);
    dir = dir(:);
    % A crossing inside a long step is first narrowed down by rejecting it.
    if ~isempty(evPrev) && abs(h) > 2 * MinStep && any(ev .* evPrev <= 0 & way * dir .* ev >= 0)
      err = RelTol;
      accepted = false;
    end
  end
  if accepted
    terminal = false;
    if hasEvents
      if ~isempty(evPrev)
        cross = find(ev .* evPrev <= 0 & way * dir .* ev >= 0);
        if ~isempty(cross)
          tn = t + h;
          est = (ev(cross) * tPrev - evPrev(cross) * tn) ./ (ev(cross) - evPrev(cross));
          est(isnan(est)) = tn;
          [em, j] = min(way * est);
          k = cross(j);
          lo = tPrev;
          hi = tn;
          while abs(hi - lo) > MinStep
            mid = (lo + hi) / 2;
            ym = y;
            if nI > 0
              th = (mid - t) / h;
              ym = y + [h * ((K * BI) * (th .^ (1:nD)).'); zz];
            end
            evm = feval(Events, PreArg{:}, mid, ym, varargin{:});
            if ~isnumeric(evm)
              error('RVO:badType', 'ODE Events function result has bad type');
            end
            if numel(evm) ~= numel(ev)
              error('RVO:incompSize', 'ODE Events function result sizes are incompatible');
            end
            if evm(k) * ev(k) < 0
              lo = mid;
            else
              hi = mid;
            end
          end
          ts = (lo + hi) / 2;
          if ~evFlag || way * ts < way * te
            te = ts;
            ie = k;
            evFlag = true;
            terminal = term(k);
          end
        end
      end
      evPrev = ev;
      tPrev = t + h;
    end
    if evFlag
      thE = (te - t) / h;
      Ts = t + (thE * h / Refine) * (1:Refine).';
      Ts(Refine) = te;
      Ys = zeros(Refine, n);
      for r = 1:Refine
        if r == Refine && ie < 0
          Ys(r, :) = ynew.';
        else
          yr = y;
          if nI > 0
            th = r * thE / Refine;
            yr = y + [h * ((K * BI) * (th .^ (1:nD)).'); zz];
          end
          Ys(r, :) = yr.';
        end
      end
      ynew = Ys(Refine, :).';
      teOut = [teOut; te];
      yeOut = [yeOut; ynew.'];
      ieOut = [ieOut; ie];
      if hasOnEvent
        if Past
          r = feval(OnEvent, PreArg{:}, te, ynew, tout(1:m), yout(1:m, :), ie, varargin{:});
        else
          r = feval(OnEvent, PreArg{:}, te, ynew, ie, varargin{:});
        end
        if numel(r) == n
          ynew = r(:);
        elseif numel(r) == nZ && nZ > 0
          ynew(nI + 1:n) = r(:);
        elseif ~isempty(r)
          error('RVO:badSize', 'Bad size for result of onEvent function');
        end
        if ~isempty(r)
          Ts = [Ts; te];
          Ys = [Ys; ynew.'];
        end
      end
      if ie > 0 && terminal
        terminated = true;
        break;
      end
      if nI > 0
        % The derivative after the event, just after te on the double grid.
        u = abs(eps(te));
        tAfter = te + way * u / 2;
        if ~(way * tAfter > way * te)
          tAfter = te + way * u;
        end
        f = feval(fun, PreArg{:}, tAfter, ynew, past{:}, varargin{:});
        if ~isnumeric(f)
          error('RVO:wrongType', 'ODE state derivative is not numeric');
        end
        if size(f, 2) ~= 1 || ndims(f) > 2
          error('RVO:badSize', 'ODE state derivative is not a column vector');
        end
        if numel(f) ~= nI
          error('RVO:incompSize', 'ODE state derivative has not always the same length');
        end
        K(:, nA + 2) = f;
        nEval = nEval + 1;
      end
      evPrev = [];
    else
      Ts = t + (h / Refine) * (1:Refine).';
      Ts(Refine) = t + h;
      Ys = zeros(Refine, n);
      for r = 1:Refine - 1
        yr = y;
        if nI > 0
          th = r / Refine;
          yr = y + [h * ((K * BI) * (th .^ (1:nD)).'); zz];
        end
        Ys(r, :) = yr.';
      end
      Ys(Refine, :) = ynew.';
    end
    nOk = nOk + 1;
    if hasOut
      feval(OutputFcn, PreArg{:}, Ts, Ys, past{:});
    end
    if record
      rows = numel(Ts);
      if m + rows > size(tout, 1)
        room = max(size(tout, 1), rows);
        tout = [tout; zeros(room, 1)];
        yout = [yout; zeros(room, n)];
      end
      tout(m + 1:m + rows) = Ts;
      yout(m + 1:m + rows, :) = Ys;
      m = m + rows;
    end
    if Past
      past = {tout(1:m), yout(1:m, :)};
    end
    if evFlag
      t = te;
    else
      t = t + h;
    end
    y = ynew;
    if nI > 0
      K(:, 1) = K(:, nA + 2);
    end
  else
    nFail = nFail + 1;
  end
  if accepted && evFlag
    h = way * InitialStep;
  else
    if err == 0
      factor = 1.6;
    else
      factor = 0.8 * (RelTol / err) ^ expo;
    end
    if ~(factor >= 0.5)
      factor = 0.5;
    end
    if factor > 1.6
      factor = 1.6;
    end
    tried = abs(h);
    h = factor * tried;
    if h > MaxStep
      h = MaxStep;
    elseif h < (abs(t) + scale) * 2^-48
      h = (abs(t) + scale) * 2^-48;
    end
    % A step rejected at the floor would be tried again as it was, for ever.
    stalled = ~accepted && ~(h < tried);
    h = way * h;
  end
  done = stalled || abs(h) < MinStep || way * t >= way * tend - 10 * 2^-52 * max(abs(t), abs(tend));
  if ~done && way * (t + h - tend) > 0
    h = tend - t;
  end
end
% The rows so far are the result either way; only this line tells the caller the end was not reached.
if ~terminated && (stalled || abs(h) < MinStep) && ~(way * t >= way * tend - 10 * 2^-52 * max(abs(t), abs(tend)))
  solver = 'ode23';
  if nA == 5
    solver = 'ode45';
  end
  fprintf(2, '%s stopped at t = %.10g, short of the end %.10g: the step size fell below MinStep (%.10g)\n', solver, t, tend, MinStep);
end
if Stats
  fprintf(2, 'Number of function evaluations: %d\n', nEval);
  fprintf(2, 'Successful steps: %d\n', nOk);
  fprintf(2, 'Failed steps: %d\n', nFail);
end
if outMarks
  if Past
    feval(OutputFcn, PreArg{:}, [], [], [], [], 'done');
  else
    feval(OutputFcn, PreArg{:}, [], [], 'done');
  end
end
if nargout == 1
  s = struct();
  s.t = tout(1:m);
  s.y = yout(1:m, :);
  if hasEvents || hasTimes
    s.te = teOut;
    s.ye = yeOut;
    s.ie = ieOut;
  end
  varargout = {s};
elseif nargout > 1
  varargout = {tout(1:m), yout(1:m, :), teOut, yeOut, ieOut};
end
)rvl";

// Pushes the tableau as the integrator's first nine inputs.
[[nodiscard]] StatusCode PushTableau(EngineContext* ctx, const RungeKuttaTableau& tab, int* pushed) {
  // The source's K has nA + 2 columns: nA stages, the derivative at the new point, and the
  // derivative just after an event. The vectors e and BI multiply K, so they take that many
  // entries or rows. With nA = 5, which the source reports as ode45, stages is 7: c has 5 entries,
  // b has 6, e has 7, A is 5 x 5 and BI is 7 x nD.
  const int stages = tab.nA + 2;
  // One record per value in the integrator's input order, so the loop needs no per-input code.
  const struct {
    // The shape of the pushed matrix; the copy below takes m * n doubles from data.
    int32_t m, n;
    // A null pointer marks a 1 x 1 value whose only cell is `scalar`.
    const double* data;
    // Holds the counts as doubles, since the language sees every input as a double matrix; it is
    // ignored when data is set.
    double scalar;
  } values[] = {
      {1, 1, nullptr, static_cast<double>(tab.nA)},
      {1, 1, nullptr, static_cast<double>(tab.nD)},
      {1, 1, nullptr, tab.exponent},
      {1, 1, nullptr, static_cast<double>(tab.refine)},
      {1, tab.nA, tab.c, 0},
      {1, tab.nA + 1, tab.b, 0},
      {1, stages, tab.e, 0},
      // Stored row by row, A(r, c) = a(c+1, r) is the column-major a as it lies.
      {tab.nA, tab.nA, tab.a, 0},
      {stages, tab.nD, tab.bi, 0},
  };
  // The values are pushed in the order the source's signature lists nA, nD, expo, refineDefault,
  // c, b, e, A, BI.
  for (const auto& v : values) {
    double* re = nullptr;
    // A failed push returns before the count goes up, so *pushed names exactly the values on the
    // stack, and the caller pops only those.
    if (StatusCode st = PushDoubleMatrix(ctx, v.m, v.n, &re, nullptr); st != kOk) return st;
    // The count rises as soon as the value exists, before its cells are filled, so a later failure
    // still pops this one.
    ++*pushed;
    // Each tableau array must hold at least m * n doubles. For nA = 5 the A record copies 25
    // doubles and the BI record copies 7 * nD.
    if (v.data)
      std::memcpy(re, v.data, sizeof(double) * v.m * v.n);
    else
      re[0] = v.scalar;
  }
  // All nine values are on the stack, and *pushed is 9.
  return kOk;
}

}  // namespace

// Entered with the caller's nargin inputs on top of the stack. It finds or compiles the integrator
// for the tables in force, pushes the tableau and calls the integrator with the tableau first. If
// any step fails, the stack is left as the caller gave it.
StatusCode EnterEventIntegrator(EngineContext* ctx, int nargin, int nargout, const RungeKuttaTableau& tab) {
  // Room for the longest function name plus its terminator.
  char name[kMaxFunctionName + 1];
  IntegratorName(ctx, name);
  // The name is handed on with its length, without the terminator.
  const int32_t length = static_cast<int32_t>(std::strlen(name));
  // An entry compiled earlier under the same digest is reused; only a missing one is compiled.
  if (!HasUserFunction(ctx, name, length, 0)) {
    // The entry count is taken before the compile, so a failure that still declared an entry can
    // be told apart from one that declared none.
    const int32_t before = FunctionEntriesInUse(ctx);
    // The length leaves out the NUL that ends the raw string literal. The source is compiled under
    // the digest name, not the name in its function line.
    StatusCode st =
        DeclareAndCompileFunction(ctx, name, nullptr, 0, kSource, static_cast<int32_t>(sizeof kSource - 1), 1, false);
    // No value has been pushed yet at this point, so nothing on the stack needs restoring.
    if (st != kOk) {
      // A half-made entry would be found next time and never compiled again.
      if (FunctionEntriesInUse(ctx) > before) (void)DropLastFunction(ctx);
      // The compile status goes back to the caller unchanged, and the caller's inputs stay where
      // they were.
      return st;
    }
  }
  // The count starts at zero so that a push failing partway pops only what it added.
  int pushed = 0;
  // The tableau is pushed above the caller's inputs, and the rotation that follows moves the
  // inputs above it.
  if (StatusCode st = PushTableau(ctx, tab, &pushed); st != kOk) {
    // Pops only the tableau values pushed so far, which leaves the caller's inputs on top as they
    // came.
    numeric::PopValues(ctx, pushed);
    return st;
  }
  (void)RotateValues(ctx, pushed + nargin, nargin);
  // The call takes 9 + nargin inputs. For ode45(fun, tspan, y0, opts, p1), nargin is 5, so the
  // call has 14 inputs, and p1 lands in varargin. nargout is passed through, so the source returns
  // one struct for a single output, or t, y, te, ye, ie for more.
  const StatusCode st = CallFunctionByName(ctx, name, length, 0, pushed + nargin, nargout, true, false, true);
  // On failure the code treats the 9 + nargin values as still on the stack, and puts them back in
  // their original order.
  if (st != kOk) {
    // The caller's inputs go back on top, as they came.
    (void)RotateValues(ctx, pushed + nargin, pushed);
    // A rotation by nargin followed by one by pushed makes a full turn of the pushed + nargin
    // values. With 9 + 3 = 12 values, 3 + 9 is 12, so the tableau is topmost again and this pop
    // removes exactly it.
    numeric::PopValues(ctx, pushed);
  }
  // On success, the stack holds whatever the integrator left for nargout.
  return st;
}
