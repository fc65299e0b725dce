program P28Expr;
{ A recursive-descent expression parser and evaluator with precedence,
  parentheses, unary minus and error reporting. }
var
  src: STRING;
  pos: LONGINT;
  error: BOOLEAN;

function Peek: CHAR;
begin
  while (pos <= Length(src)) and (src[pos] = ' ') do pos := pos + 1;
  if pos <= Length(src) then Peek := src[pos] else Peek := #0;
end;

function Expression: LONGINT; forward;

function Factor: LONGINT;
var
  v: LONGINT;
  c: CHAR;
begin
  v := 0;
  c := Peek;
  if c = '(' then
  begin
    pos := pos + 1;
    v := Expression;
    if Peek = ')' then pos := pos + 1 else error := True;
  end
  else if c = '-' then
  begin
    pos := pos + 1;
    v := -Factor;
  end
  else if (c >= '0') and (c <= '9') then
  begin
    while (pos <= Length(src)) and (src[pos] >= '0') and (src[pos] <= '9') do
    begin
      v := v * 10 + Ord(src[pos]) - Ord('0');
      pos := pos + 1;
    end;
  end
  else
    error := True;
  Factor := v;
end;

function Term: LONGINT;
var
  v, r: LONGINT;
  c: CHAR;
begin
  v := Factor;
  c := Peek;
  while (c = '*') or (c = '/') or (c = '%') do
  begin
    pos := pos + 1;
    r := Factor;
    if c = '*' then v := v * r
    else if r = 0 then error := True
    else if c = '/' then v := v div r
    else v := v mod r;
    c := Peek;
  end;
  Term := v;
end;

function Expression: LONGINT;
var
  v: LONGINT;
  c: CHAR;
begin
  v := Term;
  c := Peek;
  while (c = '+') or (c = '-') do
  begin
    pos := pos + 1;
    if c = '+' then v := v + Term else v := v - Term;
    c := Peek;
  end;
  Expression := v;
end;

procedure Eval(const s: STRING);
var
  v: LONGINT;
begin
  src := s; pos := 1; error := False;
  v := Expression;
  if (pos <= Length(src)) then error := True;
  if error then WriteLn(s, ' -> error') else WriteLn(s, ' = ', v);
end;

begin
  Eval('1 + 2 * 3');
  Eval('(1 + 2) * 3');
  Eval('-4 + 10 / 3');
  Eval('2 * (3 + (4 - 1)) % 5');
  Eval('100 / (5 - 5)');
  Eval('7 +');
  Eval('((2))*((3))');
  Eval('1 2');
end.
