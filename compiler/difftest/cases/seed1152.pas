program dt;
type
  TS1 = set of char;
  TR1 = record
    f1: string;
    f2: boolean;
    f3: char;
    f4: TS1;
    f5: smallint;
  end;
  TR2 = record
    f6: boolean;
    f7: smallint;
    f8: word;
    f9: string[12];
    f10: longint;
  end;
  TA1 = array[0..1] of boolean;
procedure showTS1(const s: TS1);
  var e: char;
begin
  for e := ' ' to '~' do if e in s then write(e, ' ');
  writeln;
end;
procedure t8;
  var
    v171: shortint;
    v172: dword;
    v173: smallint;
begin
  v171 := 89;
  v172 := 641;
  v173 := -1000;
  v171 := 8;
  case (((v173 div 8) div 69347) mod 100000) of
    0: begin
      case v173 of
        -983: begin
        end;
        -961, -998, -982: begin
        end;
      else begin
        case (v171 xor 10) of
          -222, -254, -220: begin
            v172 := (v171 and 2147483647);
          end;
          -235: begin
          end;
          -256..-255, -249..-244: begin
          end;
        else begin
        end;
        end;
      end;
      end;
    end;
  end;
  writeln('t8 v172 ', v172);
end;
begin
  t8;
end.
