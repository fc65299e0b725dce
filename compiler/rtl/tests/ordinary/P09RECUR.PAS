program P09Recur;
{ Recursion: factorial, Fibonacci, Ackermann, Hanoi, mutual recursion. }
function Fact(n: LONGINT): LONGINT;
begin
  if n <= 1 then Fact := 1 else Fact := n * Fact(n - 1);
end;

function Fib(n: LONGINT): LONGINT;
begin
  if n < 2 then Fib := n else Fib := Fib(n - 1) + Fib(n - 2);
end;

function Ack(m, n: LONGINT): LONGINT;
begin
  if m = 0 then Ack := n + 1
  else if n = 0 then Ack := Ack(m - 1, 1)
  else Ack := Ack(m - 1, Ack(m, n - 1));
end;

var
  moves: LONGINT;

procedure Hanoi(n: LONGINT; a, b, c: CHAR);
begin
  if n = 0 then Exit;
  Hanoi(n - 1, a, c, b);
  moves := moves + 1;
  if n = 3 then WriteLn('move 3 from ', a, ' to ', c);
  Hanoi(n - 1, b, a, c);
end;

function IsEven(n: LONGINT): BOOLEAN; forward;

function IsOdd(n: LONGINT): BOOLEAN;
begin
  if n = 0 then IsOdd := False else IsOdd := IsEven(n - 1);
end;

function IsEven(n: LONGINT): BOOLEAN;
begin
  if n = 0 then IsEven := True else IsEven := IsOdd(n - 1);
end;

begin
  WriteLn(Fact(10), ' ', Fib(20), ' ', Ack(2, 3));
  moves := 0;
  Hanoi(5, 'A', 'B', 'C');
  WriteLn('moves ', moves);
  WriteLn(IsEven(10), ' ', IsOdd(7), ' ', IsEven(3));
end.
