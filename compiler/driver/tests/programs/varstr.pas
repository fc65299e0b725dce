program varstr;
{ Concatenations and calls stored into VAR string parameters, also from a
  nested routine. }
var
  s, w: string;

function Twice(const x: string): string; begin Twice := x + x end;

procedure P(var t: string); begin t := t + '!' end;
procedure R(var t: string; u: string); begin t := u + 'ab' end;
procedure F(var t: string); begin t := Twice(t) end;

procedure Outer(var t: string);
  procedure Inner; begin t := '<' + t + '>' end;
begin
  Inner;
  Inner;
end;

begin
  s := 'hi'; P(s); WriteLn(s);
  R(w, 'xy'); WriteLn(w);
  F(w); WriteLn(w);
  Outer(s); WriteLn(s);
  P(s); P(s); WriteLn(s, ' ', Length(s));
end.
